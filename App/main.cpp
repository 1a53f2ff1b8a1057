// The process entry: hands the arguments to the application loop and returns its result.
#include "App/AppDelegate.h"

int main(int argc, char** argv) { return nelm::AppDelegate::applicationMain(argc, argv); }
