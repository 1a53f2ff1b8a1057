// The application's process entry. The full host arrives with the application host work; for now
// the executable only proves that the GUI layer links.
#include <cstdio>

int main() {
  std::puts("NelmPlayer: the application host is not built yet");
  return 0;
}
