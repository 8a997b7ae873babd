// SPDX-License-Identifier: BSD-3-Clause
// Runs a libFuzzer target's body without libFuzzer, for the builds that have
// none (g++, the ARM cross builds under qemu-user, the TSan build):
//
//   replay_TARGET [options] CORPUS_DIR_OR_FILE...
//     --mutations=N     after the corpus, N inputs made from it (default 0)
//     --seed=S          seed of those inputs (default 1)
//     --index=I         run mutation I alone (not the corpus files)
//     --max-len=N       longest input made (default 4096)
//     --last-input=PATH write each input to PATH before running it
//     -v                name each input on stderr before running it
//
// Every corpus file runs first, in name order, then the mutations: mostly
// corpus files changed by a few byte flips, random bytes, insertions,
// erasures, truncations and splices, the rest random bytes of any length up
// to --max-len. Mutation I depends only on the seed, I and the corpus, so
// --index=I makes it again. The target aborts on a failed check; a crash,
// an abort or a sanitizer's report names the input it died on.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Targets that need set-up define this; libFuzzer calls it once, first.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
// Present when a sanitizer runtime is linked in: called before it exits on
// a report.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

// GCC's UBSan is a runtime of its own beside ASan's, with a death callback
// of its own that the call above does not set: a fatal UBSan report aborts
// instead, so the SIGABRT handler names the input. UBSAN_OPTIONS can still
// say otherwise. Read only where UBSan is linked in.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }

namespace {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// splitmix64: small, fast, and the same sequence on every target.
class Rng {
 public:
  explicit Rng(uint64_t state) : state_(state) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return mix(state_);
  }
  // Uniform enough in [0, n) for n far below 2^64; n must not be 0.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  static uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// ---- what is running, for the crash report --------------------------------
// Read from signal handlers: set before each input, never freed.

const char* g_program = "replay";
const char* g_current_file = nullptr;  // a corpus file, or null for a mutation
uint64_t g_current_index = 0;
uint64_t g_seed = 1;
std::atomic<bool> g_running{false};           // lock-free, so safe in a handler
const std::string* g_rerun_prefix = nullptr;  // program, corpus and --max-len

void write_str(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void write_u64(uint64_t v) {
  char digits[21];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  write_str(p);
}

// Async-signal-safe: write(2) only.
void report_current_input() {
  // Once, whichever handler gets here first and from whichever thread.
  if (!g_running.exchange(false)) return;
  write_str("\n");
  write_str(g_program);
  if (g_current_file != nullptr) {
    write_str(": died on corpus file ");
    write_str(g_current_file);
    write_str("\n");
    return;
  }
  write_str(": died on mutation ");
  write_u64(g_current_index);
  write_str(" of seed ");
  write_u64(g_seed);
  write_str("; make it again with\n  ");
  write_str(g_rerun_prefix->c_str());
  write_str(" --seed=");
  write_u64(g_seed);
  write_str(" --index=");
  write_u64(g_current_index);
  write_str(" --last-input=FILE\n");
}

extern "C" void on_fatal_signal(int sig) {
  report_current_input();
  // The handler was reset on entry: the signal now does what it would have.
  std::raise(sig);
}

extern "C" void on_sanitizer_death() { report_current_input(); }

void install_crash_report() {
  std::vector<int> signals = {SIGABRT};
  if (__sanitizer_set_death_callback != nullptr) {
    // The sanitizer handles faults itself and calls back before it exits.
    __sanitizer_set_death_callback(on_sanitizer_death);
  } else {
    signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGILL, SIGFPE});
  }
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : signals) sigaction(sig, &action, nullptr);
}

// ---- inputs ---------------------------------------------------------------

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s [--mutations=N] [--seed=S] [--index=I] [--max-len=N] "
               "[--last-input=PATH] [-v] CORPUS_DIR_OR_FILE...\n",
               g_program, what.c_str(), g_program);
  std::exit(2);
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The regular files of each folder in name order, and files named directly.
std::vector<Seed> load_corpus(const std::vector<std::string>& paths) {
  std::vector<Seed> corpus;
  for (const std::string& arg : paths) {
    std::error_code ec;
    const std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
      }
      if (ec) usage_error("cannot list " + arg);
      std::sort(files.begin(), files.end());
      for (const auto& f : files) corpus.push_back({f.string(), read_file(f)});
    } else if (std::filesystem::is_regular_file(path, ec)) {
      corpus.push_back({arg, read_file(path)});
    } else {
      usage_error("no such file or folder: " + arg);
    }
  }
  return corpus;
}

// A position, half the time among the last 64 bytes: FuzzedDataProvider
// takes its integers (sizes, modes, strides) from the end of the input.
size_t pick_position(Rng& rng, size_t size) {
  if (rng.below(2) == 0) return size - 1 - rng.below(std::min<size_t>(size, 64));
  return rng.below(size);
}

void mutate_once(std::vector<uint8_t>& d, Rng& rng, const std::vector<Seed>& corpus,
                 size_t max_len) {
  static constexpr uint8_t kInteresting[] = {0, 1, 2, 0x7F, 0x80, 0xFE, 0xFF, 0x40, 0xC0, 0xE0};
  const size_t op = rng.below(10);
  if (d.empty() && op < 7) {
    // Nothing to change in place: grow instead.
    d.push_back(static_cast<uint8_t>(rng.next()));
    return;
  }
  switch (op) {
    case 0:  // flip one bit
      d[pick_position(rng, d.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
      break;
    case 1:  // one random byte
      d[pick_position(rng, d.size())] = static_cast<uint8_t>(rng.next());
      break;
    case 2:  // a byte at a boundary value
      d[pick_position(rng, d.size())] = kInteresting[rng.below(std::size(kInteresting))];
      break;
    case 3: {  // a small step up or down
      const auto step = static_cast<uint8_t>(1 + rng.below(8));
      uint8_t& b = d[pick_position(rng, d.size())];
      b = static_cast<uint8_t>(rng.below(2) ? b + step : b - step);
      break;
    }
    case 4: {  // 2 to 8 bytes all 0x00, all 0xFF or random
      const size_t at = pick_position(rng, d.size());
      const size_t n = std::min(d.size() - at, 2 + rng.below(7));
      const size_t kind = rng.below(3);
      for (size_t i = 0; i < n; ++i) {
        d[at + i] = kind == 0 ? 0 : kind == 1 ? 0xFF : static_cast<uint8_t>(rng.next());
      }
      break;
    }
    case 5: {  // erase up to 16 bytes
      const size_t at = rng.below(d.size());
      const size_t n = 1 + rng.below(std::min<size_t>(16, d.size() - at));
      d.erase(d.begin() + static_cast<ptrdiff_t>(at), d.begin() + static_cast<ptrdiff_t>(at + n));
      break;
    }
    case 6:  // truncate
      d.resize(rng.below(d.size()));
      break;
    case 7: {  // insert up to 16 random or repeated bytes
      const size_t at = rng.below(d.size() + 1);
      const size_t n = 1 + rng.below(16);
      std::vector<uint8_t> bytes(n, static_cast<uint8_t>(rng.next()));
      if (rng.below(2)) {
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.next());
      }
      d.insert(d.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
      break;
    }
    case 8: {  // splice: this input's front, another corpus file's back
      const std::vector<uint8_t>& other = corpus[rng.below(corpus.size())].bytes;
      const size_t keep = rng.below(d.size() + 1);
      const size_t from = rng.below(other.size() + 1);
      d.resize(keep);
      d.insert(d.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
      break;
    }
    default: {  // copy a piece of another corpus file over or into this one
      const std::vector<uint8_t>& other = corpus[rng.below(corpus.size())].bytes;
      if (other.empty()) break;
      const size_t from = rng.below(other.size());
      const size_t n = 1 + rng.below(std::min<size_t>(64, other.size() - from));
      const size_t at = rng.below(d.size() + 1);
      const auto piece = other.begin() + static_cast<ptrdiff_t>(from);
      if (rng.below(2)) {
        d.insert(d.begin() + static_cast<ptrdiff_t>(at), piece, piece + static_cast<ptrdiff_t>(n));
      } else {
        const size_t fits = std::min(n, d.size() - at);
        std::copy(piece, piece + static_cast<ptrdiff_t>(fits),
                  d.begin() + static_cast<ptrdiff_t>(at));
      }
      break;
    }
  }
  if (d.size() > max_len) d.resize(max_len);
}

std::vector<uint8_t> make_input(uint64_t seed, uint64_t index, const std::vector<Seed>& corpus,
                                size_t max_len) {
  Rng rng(Rng::mix(seed ^ Rng::mix(index ^ 0x5DEECE66Dull)));
  std::vector<uint8_t> d;
  if (corpus.empty() || rng.below(8) == 0) {
    // Random bytes, mostly short.
    const size_t n =
        rng.below(4) == 0 ? rng.below(max_len + 1) : rng.below(std::min<size_t>(max_len, 64) + 1);
    d.resize(n);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng.next());
    return d;
  }
  d = corpus[rng.below(corpus.size())].bytes;
  if (d.size() > max_len) d.resize(max_len);
  // Mostly one to four changes, sometimes many.
  const size_t changes = rng.below(8) == 0 ? 1 + rng.below(32) : 1 + rng.below(4);
  for (size_t i = 0; i < changes; ++i) mutate_once(d, rng, corpus, max_len);
  return d;
}

struct Options {
  uint64_t mutations = 0;
  uint64_t seed = 1;
  bool only_index = false;
  uint64_t index = 0;
  size_t max_len = 4096;
  std::string last_input;
  bool verbose = false;
  std::vector<std::string> paths;
};

uint64_t parse_number(const std::string& arg, size_t prefix) {
  const std::string text = arg.substr(prefix);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
    usage_error("not a number: " + arg);
  }
  return v;
}

Options parse_options(int argc, char** argv) {
  Options o;
  auto starts = [](const std::string& s, const char* p) { return s.rfind(p, 0) == 0; };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (starts(arg, "--mutations=")) {
      o.mutations = parse_number(arg, 12);
    } else if (starts(arg, "--seed=")) {
      o.seed = parse_number(arg, 7);
    } else if (starts(arg, "--index=")) {
      o.only_index = true;
      o.index = parse_number(arg, 8);
    } else if (starts(arg, "--max-len=")) {
      const uint64_t n = parse_number(arg, 10);
      if (n == 0 || n > (1u << 30)) usage_error("--max-len must be from 1 to 2^30");
      o.max_len = static_cast<size_t>(n);
    } else if (starts(arg, "--last-input=")) {
      o.last_input = arg.substr(13);
      if (o.last_input.empty()) usage_error("--last-input needs a path");
    } else if (arg == "-v" || arg == "--verbose") {
      o.verbose = true;
    } else if (starts(arg, "-")) {
      usage_error("unknown option " + arg);
    } else {
      o.paths.push_back(arg);
    }
  }
  if (o.paths.empty() && o.mutations == 0 && !o.only_index) usage_error("nothing to run");
  return o;
}

// The input about to run, in a file kept open for the whole run: it holds
// the input a run died on, however it died (a hang that ctest kills too).
class LastInputFile {
 public:
  void open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail();
  }
  void write(const std::vector<uint8_t>& d) {
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < d.size()) {
      const ssize_t w = ::pwrite(fd_, d.data() + done, d.size() - done, static_cast<off_t>(done));
      if (w <= 0) fail();
      done += static_cast<size_t>(w);
    }
    if (::ftruncate(fd_, static_cast<off_t>(d.size())) != 0) fail();
  }

 private:
  [[noreturn]] void fail() const {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", g_program, path_.c_str(),
                 std::strerror(errno));
    std::exit(2);
  }
  std::string path_;
  int fd_ = -1;
};

LastInputFile g_last_input;

// As libFuzzer runs an input: a heap copy exactly as long as the input, so a
// read past its end is a heap overflow under ASan, and a check that the
// target left it alone.
void run_one(const std::vector<uint8_t>& d, const Options& o) {
  g_last_input.write(d);
  if (o.verbose) {
    if (g_current_file != nullptr) {
      std::fprintf(stderr, "corpus %s (%zu bytes)\n", g_current_file, d.size());
    } else {
      std::fprintf(stderr, "mutation %llu of seed %llu (%zu bytes)\n",
                   static_cast<unsigned long long>(g_current_index),
                   static_cast<unsigned long long>(g_seed), d.size());
    }
    std::fflush(stderr);
  }
  std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size()]);
  if (!d.empty()) std::memcpy(copy.get(), d.data(), d.size());
  g_running = true;
  const int rc = LLVMFuzzerTestOneInput(copy.get(), d.size());
  if (rc != 0 && rc != -1) {
    std::fprintf(stderr, "%s: the target returned %d (only 0 and -1 are allowed)\n", g_program, rc);
    std::abort();
  }
  if (!d.empty() && std::memcmp(copy.get(), d.data(), d.size()) != 0) {
    std::fprintf(stderr, "%s: the target wrote to its input\n", g_program);
    std::abort();
  }
  g_running = false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) g_program = argv[0];
  const Options o = parse_options(argc, argv);
  g_seed = o.seed;
  static std::string rerun = g_program;
  for (const std::string& p : o.paths) rerun += " " + p;
  if (o.max_len != Options().max_len) rerun += " --max-len=" + std::to_string(o.max_len);
  g_rerun_prefix = &rerun;

  const std::vector<Seed> corpus = load_corpus(o.paths);
  if (!o.last_input.empty()) g_last_input.open(o.last_input);
  install_crash_report();
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  if (o.only_index) {
    g_current_index = o.index;
    run_one(make_input(o.seed, o.index, corpus, o.max_len), o);
    std::printf("%s: mutation %llu of seed %llu passed\n", g_program,
                static_cast<unsigned long long>(o.index), static_cast<unsigned long long>(o.seed));
    return 0;
  }
  for (const Seed& s : corpus) {
    g_current_file = s.name.c_str();
    run_one(s.bytes, o);
  }
  g_current_file = nullptr;
  for (uint64_t i = 0; i < o.mutations; ++i) {
    g_current_index = i;
    run_one(make_input(o.seed, i, corpus, o.max_len), o);
  }
  std::printf("%s: %zu corpus files and %llu mutations of seed %llu passed\n", g_program,
              corpus.size(), static_cast<unsigned long long>(o.mutations),
              static_cast<unsigned long long>(o.seed));
  return 0;
}
