// nelm-manifest: the maker's tool for the signed extractor manifest. Makes Ed25519 key pairs,
// writes a manifest for a binary, signs a manifest into its ".sig" body and checks a signature
// the way the player does. See `nelm-manifest help`.

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "Platform/Files.h"
#include "Platform/UniqueFd.h"
#include "tools/manifest/ManifestSigning.h"

namespace {

using namespace nelm;

// Printed by help on standard output, and after every usage error on standard error.
constexpr const char* kUsage = R"(usage:
  nelm-manifest keygen KEY_FILE
      Makes a new key pair: writes the private key to KEY_FILE (mode 0600; an existing file is
      never replaced) and prints the public key (44 characters) for NELM_MANIFEST_KEY_1 or _2.
  nelm-manifest pubkey KEY_FILE
      Prints the public key of the private key in KEY_FILE.
  nelm-manifest manifest [--binary FILE --version TEXT [--url URL]... [--name TEXT]
                         [--exec TEXT] [--floor TEXT] [--arch TEXT] [--min-macos TEXT]
                         [--needs-rosetta]] [--serial N] [--schema N] [--min-app TEXT]
                         [--kill-switch]
      Prints a manifest. With --binary it lists one tool with that file's size and SHA-256
      (name and exec default to "yt-dlp"); without it the tool list is empty. The serial
      defaults to the current time in seconds since 1970.
  nelm-manifest sign KEY_FILE MANIFEST [SIGNATURE]
      Signs MANIFEST's exact bytes and writes the body (88 characters, no line feed) to
      SIGNATURE, by default MANIFEST with ".sig" appended.
  nelm-manifest verify PUBLIC_KEY MANIFEST [SIGNATURE]
      Exits with 0 when SIGNATURE (default MANIFEST.sig) verifies under PUBLIC_KEY as the
      player checks it.
)";

// Exit status 2 marks a wrong command line, while failure's 1 marks an error while doing the work.
int usageError(const std::string& message) {
  std::cerr << "nelm-manifest: " << message << "\n" << kUsage;
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "nelm-manifest: " << message << "\n";
  return 1;
}

// Gives nothing both when the file cannot be read and when it holds no valid seed text; callers
// report both as "holds no private key".
std::optional<maker::KeyPair> readKeyFile(const std::string& path) {
  auto text = files::readFile(path);
  if (!text) return std::nullopt;
  return maker::keyPairFromSeedText(*text);
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("keygen takes one key file");
  // Created only by this call and readable only by its owner from the start.
  UniqueFd fd(::open(args[0].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    return failure("cannot create " + args[0] + ": " + files::describeErrno(errno) +
                   " (an existing private key is never replaced)");
  }
  maker::KeyPair pair = maker::generateKeyPair();
  // The key file holds the seed text and a line feed; when it is read back, keyPairFromSeedText
  // trims that line feed.
  std::string text = pair.seedText + "\n";
  // After a short or failed write, the created file stays in place, so running again with the same
  // path fails on O_EXCL until the file is removed.
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return failure("cannot write " + args[0]);
  }
  std::cout << pair.publicKeyText << "\n";
  return 0;
}

int pubkey(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("pubkey takes one key file");
  auto pair = readKeyFile(args[0]);
  if (!pair) return failure(args[0] + " holds no private key");
  std::cout << pair->publicKeyText << "\n";
  return 0;
}

// The machine name from uname is the default for --arch; it is empty if uname fails.
std::string hostArchitecture() {
  utsname names{};
  return ::uname(&names) == 0 ? names.machine : "";
}

// Only a text that stoll reads to its end is accepted: for "12x" stoll stops after 2 of 3
// characters, so the result is nothing, and text that is not a number or is out of range throws
// and also gives nothing; stoll skips leading whitespace, so " 12" is accepted.
std::optional<std::int64_t> parseInteger(const std::string& text) {
  try {
    std::size_t used = 0;
    long long value = std::stoll(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int manifest(const std::vector<std::string>& args) {
  maker::ToolDescription tool;
  tool.arch = hostArchitecture();
  std::string binary;
  std::int64_t schema = 1;
  std::int64_t serial = static_cast<std::int64_t>(std::time(nullptr));
  std::string minApp = build::kVersion;
  bool killSwitch = false;
  // The two flags that take no value are handled first; every other option takes the next argument
  // as its value, so "--binary --version" makes "--version" the binary path.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--needs-rosetta") {
      tool.needs_rosetta = true;
      continue;
    }
    if (option == "--kill-switch") {
      killSwitch = true;
      continue;
    }
    if (i + 1 >= args.size()) return usageError(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--binary") {
      binary = value;
    } else if (option == "--version") {
      tool.version = value;
    } else if (option == "--url") {
      tool.urls.push_back(value);
    } else if (option == "--name") {
      tool.name = value;
    } else if (option == "--exec") {
      tool.exec = value;
    } else if (option == "--floor") {
      tool.floor = value;
    } else if (option == "--arch") {
      tool.arch = value;
    } else if (option == "--min-macos") {
      tool.min_macos = value;
    } else if (option == "--min-app") {
      minApp = value;
    } else if (option == "--serial" || option == "--schema") {
      auto number = parseInteger(value);
      if (!number) return usageError(option + " needs an integer");
      (option == "--serial" ? serial : schema) = *number;
    } else {
      return usageError("unknown option " + option);
    }
  }
  std::vector<Value> tools;
  // Tool options such as --version or --url given without --binary are parsed but not used, and
  // the tool list stays empty.
  if (!binary.empty()) {
    if (tool.version.empty()) return usageError("--binary needs --version");
    auto entry = maker::toolEntry(binary, tool);
    if (!entry) return failure("cannot read " + binary);
    tools.push_back(std::move(*entry));
  }
  // Once saved, this printed text is what sign covers byte for byte, so reformatting it afterwards
  // makes the signature fail.
  std::cout << maker::manifestDocument(schema, serial, minApp, killSwitch, tools).dump(2) << "\n";
  return 0;
}

int sign(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usageError("sign takes a key file, a manifest and an optional output");
  auto pair = readKeyFile(args[0]);
  if (!pair) return failure(args[0] + " holds no private key");
  auto manifestBytes = files::readFile(args[1]);
  if (!manifestBytes) return failure("cannot read " + args[1]);
  auto body = maker::signatureBody(*manifestBytes, *pair);
  // A signing failure and a write failure give the same message naming the output path.
  std::string output = args.size() == 3 ? args[2] : args[1] + ".sig";
  if (!body || !files::writeAtomically(output, *body)) return failure("cannot write " + output);
  return 0;
}

int verify(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) return usageError("verify takes a public key, a manifest and an optional signature");
  // The argument goes through the same parser as the trusted keys, so a text the parser drops
  // leaves the list empty and the command exits with 1.
  auto keys = ManifestTrust::keysFromTexts({args[0]});
  if (keys.empty()) return failure("not a public key: " + args[0]);
  auto manifestBytes = files::readFile(args[1]);
  // The signature file is read whole without trimming, so a body saved with a trailing line feed
  // does not verify.
  auto body = files::readFile(args.size() == 3 ? args[2] : args[1] + ".sig");
  if (!manifestBytes || !body) return failure("cannot read the manifest or its signature");
  if (!ManifestTrust::verify(*manifestBytes, *body, keys)) return failure("signature does not verify");
  std::cout << "verified\n";
  return 0;
}

}  // namespace

// The first argument picks the command and the remaining arguments go to it unchanged; an unknown
// or missing command is a usage error with status 2.
int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "pubkey") return pubkey(args);
  if (command == "manifest") return manifest(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  if (command == "help" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  return usageError("unknown command " + command);
}
