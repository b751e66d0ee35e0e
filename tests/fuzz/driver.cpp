// The in-process mutation driver of the fuzz targets. Each target defines the
// libFuzzer entry point LLVMFuzzerTestOneInput (and may define
// LLVMFuzzerInitialize); this file supplies main(), so the same target source
// also links against AFL++'s or libFuzzer's driver instead of this one.
//
//   fuzz_<target> [options] [FILE...]
//     --seconds=N   run for N seconds (default 10)
//     --runs=N      stop after N executions (0: no limit)
//     --seeds=DIR   seed inputs, every file below DIR (repeatable)
//     --corpus=DIR  where inputs that reach new code are kept (default: a
//                   temporary folder, removed at the end)
//     --crashes=DIR where crashing inputs are saved (default: ./crashes)
//     --max-len=N   largest input tried (default 1 MiB)
//     --timeout=N   an input running longer than N seconds is a hang (default 30)
//     --max-depth=N the deepest nesting the deep mutations build (default 100000)
//     --rng=N       random seed (default: from the clock)
//     --keep-going  go on after a crash until the time is up
//     --repeat=N    with FILEs: run each N times and print the time a run takes
//   With FILEs and no --seeds, each file is run once (to reproduce a crash).
//
// The inputs run in a child process that writes each input to shared memory
// before running it; when a sanitizer ends the child, the parent saves that
// input, prints the sanitizer's summary line and, with --keep-going, starts a
// new child. Coverage comes from -fsanitize-coverage=trace-pc on the code under
// test: a new edge (or a new hit-count class of one) puts the input in the corpus.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// ---- Coverage --------------------------------------------------------------------

// Sanitizer settings for speed that still catch what we look for: a smaller
// quarantine (fewer page faults), no fill of new blocks, short allocation
// stacks (one frame: set malloc_context_size=30 in ASAN_OPTIONS to see
// whole allocation stacks when reproducing a crash). ASAN_OPTIONS overrides them.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=1:detect_leaks=0";
}

namespace {
constexpr std::size_t kMapSize = 1 << 16;
alignas(64) std::uint8_t g_map[kMapSize];
std::uintptr_t g_prev = 0;
}  // namespace

// Called by every basic block of the instrumented code (AFL's edge hashing).
extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t cur = ((pc >> 4) ^ (pc << 8)) & (kMapSize - 1);
  g_map[cur ^ g_prev]++;
  g_prev = cur >> 1;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 10;
  std::uint64_t runs = 0;
  std::vector<fs::path> seeds;
  fs::path corpus;
  fs::path crashes = "crashes";
  std::size_t max_len = 1 << 20;
  std::size_t max_depth = 100000;
  double timeout = 30;
  std::uint64_t rng = 0;
  bool keep_going = false;
  unsigned repeat = 1;
  std::vector<fs::path> files;
  std::string name;
};

// Shared between the parent and its child: the running input and the count.
struct Shared {
  std::atomic<std::uint64_t> execs;
  std::atomic<std::uint64_t> corpus;
  std::atomic<std::uint32_t> size;
  std::uint8_t data[1];
};

Shared* g_shared = nullptr;

std::uint8_t bucket(std::uint8_t n) {
  if (n <= 3) return n == 3 ? 4 : n;
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  if (n <= 127) return 64;
  return 128;
}

// Folds the map of the last run into `seen`; true when it holds something new.
bool take_coverage(std::uint8_t* seen) {
  bool fresh = false;
  auto* words = reinterpret_cast<const std::uint64_t*>(g_map);
  for (std::size_t w = 0; w < kMapSize / 8; ++w) {
    if (!words[w]) continue;
    for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
      if (!g_map[i]) continue;
      std::uint8_t b = bucket(g_map[i]);
      if ((seen[i] | b) != seen[i]) {
        seen[i] |= b;
        fresh = true;
      }
    }
  }
  std::memset(g_map, 0, kMapSize);
  g_prev = 0;
  return fresh;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t fnv(const Bytes& b) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

void write_file(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

// ---- Mutations -------------------------------------------------------------------

const std::vector<std::string> kTokens = {
    "{", "}", "[", "]", "\"", ":", ",", "\\", "\\\"", "\\\\", "\\u", "\\u0000", "\\ud800", "\\udc00",
    "\\ud83d\\ude00", "\\uDFFF", "\\x", "true", "false", "null", "{}", "[]", "\"\"", "{\"\":", "[[", "]]",
    "\xef\xbb\xbf", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\xe2\x80\xa8", " ", "\t", "\r\n",
    "\n", "\x00", "0", "-0", "-", "+", ".", "e", "E", "e+", "e-", "1e", ".5", "1.", "00", "0x10", "NaN",
    "Infinity", "-Infinity", "inf", "nan", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
    "4294967295", "4294967296", "2147483647", "2147483648", "-2147483649", "65535", "65536", "1e308",
    "1.7976931348623157e308", "1e309", "-1e309", "2.2250738585072014e-308", "4.9e-324", "1e-400",
    "1e999999999999", "123456789012345678901234567890", "0.1", "1.5", "99.99", "-1", "1E+2",
    "%", "%2", "%zz", "%00", "%ff", "&", "=", "?", "/", "#", "+", "%20", "HTTP/1.1", "GET ", "code=",
    "state=", "error=", "\r", ",\"", "\"\"\"", "=cmd", "@", "\x1f", "\x7f",
};

const std::vector<std::string> kNumbers = {
    "0", "-0", "1", "-1", "255", "256", "65535", "65536", "2147483647", "2147483648", "4294967295",
    "4294967296", "9007199254740993", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e309",
    "4.9e-324", "1e-400", "0.5", "1.0", "-0.0", "1e2", "100000000000000000000000000", "3.14e",
};

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len, std::size_t max_depth)
      : rng_(seed), max_len_(max_len), max_depth_(max_depth) {}

  void learn(const Bytes& seed) {
    // Strings and words of the seeds join the dictionary: keys of the
    // answers are what the readers branch on.
    std::size_t i = 0;
    while (i < seed.size()) {
      if (seed[i] == '"') {
        std::size_t j = i + 1;
        while (j < seed.size() && seed[j] != '"' && j - i < 64) j += seed[j] == '\\' ? 2 : 1;
        if (j < seed.size() && seed[j] == '"' && j > i + 1) dict_.insert(std::string(seed.begin() + i, seed.begin() + j + 1));
        i = j + 1;
      } else {
        ++i;
      }
    }
  }
  // Ordinary mutations keep an input under this size, so the inputs do not
  // drift towards the largest allowed (and slowest) ones; only the rare big
  // mutations go beyond it.
  void set_soft_cap(std::size_t n) { soft_cap_ = std::min(n, max_len_); }
  std::size_t soft_cap() const { return soft_cap_; }

  void finish_learning() {
    words_.assign(kTokens.begin(), kTokens.end());
    words_.insert(words_.end(), dict_.begin(), dict_.end());
  }

  std::uint64_t below(std::uint64_t n) { return n ? rng_() % n : 0; }
  bool chance(unsigned one_in) { return below(one_in) == 0; }

  void mutate(Bytes& b, const std::vector<Bytes>& corpus) {
    // Rare large mutations first: the deep values and long runs a service could send.
    if (chance(2048)) {
      big(b);
      return;
    }
    unsigned n = 1u << (1 + below(4));
    for (unsigned k = 0; k < n; ++k) small(b, corpus);
    if (b.size() > soft_cap_) b.resize(soft_cap_);
  }

 private:
  std::size_t pos(const Bytes& b, bool end_ok = true) { return below(b.size() + (end_ok ? 1 : 0)); }

  void insert(Bytes& b, std::size_t at, std::string_view s) {
    if (b.size() + s.size() > max_len_) return;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), s.begin(), s.end());
  }

  std::size_t depth() {
    // The deepest values are tried at every start (see child_loop); here
    // depths that are cheaper to run.
    static const std::size_t kDepths[] = {500, 2000, 10000, 30000};
    return std::min(kDepths[below(std::size(kDepths))], max_depth_);
  }

 public:
  // A value nested n levels deep put where a value may stand in b (after a
  // ':', '[' or ','), so that the answer around it still reads.
  void nest(Bytes& b, std::size_t n, bool objects) {
    std::vector<std::size_t> spots;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i] == ':' || b[i] == '[' || b[i] == ',') spots.push_back(i + 1);
    std::string s;
    if (objects) {
      s.reserve(n * 6);
      for (std::size_t i = 0; i < n; ++i) s += "{\"a\":";
      s += "1" + std::string(n, '}');
    } else {
      s = std::string(n, '[') + "1" + std::string(n, ']');
    }
    if (spots.empty()) {
      b.assign(s.begin(), s.end());
      return;
    }
    std::size_t at = spots[below(spots.size())];
    // Over the value that stood there when it is a plain one.
    std::size_t end = at;
    while (end < b.size() && b[end] != ',' && b[end] != '}' && b[end] != ']' && b[end] != '{' && b[end] != '[') ++end;
    if (b.size() - (end - at) + s.size() > max_len_) return;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), s.begin(), s.end());
  }

 private:
  void big(Bytes& b) {
    std::size_t at = pos(b);
    std::size_t n = depth();
    std::string s;
    if (chance(2)) {
      nest(b, n, chance(2));
      return;
    }
    switch (below(6)) {
      case 0:  // [[[[...
        s.assign(n, '[');
        if (chance(2)) s += "1" + std::string(n, ']');
        break;
      case 1:  // {{{{... (not JSON, the parser's own path for it)
        s.assign(n, '{');
        break;
      case 2:  // {"a":{"a":...1}}}
        for (std::size_t i = 0; i < n; ++i) s += "{\"a\":";
        s += "1" + std::string(n, '}');
        break;
      case 3:  // [{"a":[{"a":...
        for (std::size_t i = 0; i < n / 2; ++i) s += "[{\"a\":";
        if (chance(2)) {
          s += "0";
          for (std::size_t i = 0; i < n / 2; ++i) s += "}]";
        }
        break;
      case 4: {  // a long run of one byte
        static const char kRun[] = {'0', '9', ' ', '"', '\\', 'a', '\xff', '\0', '[', ',', '%', '\n'};
        char c = chance(3) ? static_cast<char>(below(256)) : kRun[below(sizeof kRun)];
        s.assign(n * (1 + below(10)), c);
        break;
      }
      default: {  // a long text value: a string member far longer than usual
        s = "\"" + std::string(n, static_cast<char>('a' + below(26))) + "\"";
        break;
      }
    }
    if (b.size() + s.size() > max_len_) {
      b.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), max_len_)));
      return;
    }
    if (chance(3)) b.assign(s.begin(), s.end());
    else insert(b, at, s);
  }

  void small(Bytes& b, const std::vector<Bytes>& corpus) {
    switch (below(13)) {
      case 0:  // bit flips
        if (!b.empty()) {
          std::size_t p = pos(b, false);
          b[p] ^= static_cast<std::uint8_t>(1u << below(8));
        }
        break;
      case 1:  // a random byte
        if (!b.empty()) b[pos(b, false)] = static_cast<std::uint8_t>(below(256));
        break;
      case 2: {  // an interesting byte
        static const std::uint8_t kBytes[] = {0, 1, 0x7f, 0x80, 0xff, '"', '\\', '{', '}', '[', ']', ',', ':', '0', '9', ' '};
        if (!b.empty()) b[pos(b, false)] = kBytes[below(sizeof kBytes)];
        break;
      }
      case 3: {  // insert random bytes
        std::string s(1 + below(8), '\0');
        for (auto& c : s) c = static_cast<char>(below(256));
        insert(b, pos(b), s);
        break;
      }
      case 4: {  // delete a range
        if (b.empty()) break;
        std::size_t p = pos(b, false);
        std::size_t n = 1 + below(std::min<std::size_t>(b.size() - p, chance(4) ? 256 : 8));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + n));
        break;
      }
      case 5: {  // duplicate a range elsewhere
        if (b.empty()) break;
        std::size_t p = pos(b, false);
        std::size_t n = 1 + below(std::min<std::size_t>(b.size() - p, 64));
        std::string s(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + n));
        insert(b, pos(b), s);
        break;
      }
      case 6:
      case 7:  // a dictionary word, inserted or written over
      {
        const std::string& w = words_[below(words_.size())];
        std::size_t p = pos(b);
        if (chance(2) && p + w.size() <= b.size()) std::copy(w.begin(), w.end(), b.begin() + static_cast<std::ptrdiff_t>(p));
        else insert(b, p, w);
        break;
      }
      case 8: {  // a number replaced by one near a limit
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < b.size(); ++i)
          if (std::isdigit(b[i]) && (i == 0 || !std::isdigit(b[i - 1]))) starts.push_back(i);
        const std::string& num = kNumbers[below(kNumbers.size())];
        if (starts.empty()) {
          insert(b, pos(b), num);
          break;
        }
        std::size_t s = starts[below(starts.size())], e = s;
        while (e < b.size() && (std::isdigit(b[e]) || b[e] == '.' || b[e] == 'e' || b[e] == 'E' || b[e] == '-' || b[e] == '+')) ++e;
        if (s > 0 && b[s - 1] == '-') --s;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(s), b.begin() + static_cast<std::ptrdiff_t>(e));
        insert(b, s, num);
        break;
      }
      case 9: {  // splice: the head of this input, the tail of another
        if (corpus.empty()) break;
        const Bytes& other = corpus[below(corpus.size())];
        std::size_t cut = pos(b), from = below(other.size() + 1);
        b.resize(cut);
        if (b.size() + other.size() - from <= max_len_) b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
      case 10: {  // a piece of another input inserted
        if (corpus.empty()) break;
        const Bytes& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        std::size_t p = below(other.size()), n = 1 + below(std::min<std::size_t>(other.size() - p, 128));
        insert(b, pos(b), std::string(other.begin() + static_cast<std::ptrdiff_t>(p), other.begin() + static_cast<std::ptrdiff_t>(p + n)));
        break;
      }
      case 11: {  // arithmetic on a byte
        if (b.empty()) break;
        std::size_t p = pos(b, false);
        b[p] = static_cast<std::uint8_t>(b[p] + (chance(2) ? 1 : -1) * static_cast<int>(1 + below(16)));
        break;
      }
      default:  // truncate
        if (!b.empty() && chance(4)) b.resize(below(b.size()));
        break;
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
  std::size_t max_depth_;
  std::size_t soft_cap_ = 4096;
  std::set<std::string> dict_;
  std::vector<std::string> words_;
};

// ---- The child: the fuzzing loop ---------------------------------------------------

void run_one(const std::uint8_t* data, std::size_t size) {
  if (size) std::memcpy(g_shared->data, data, size);  // an empty file's data() is null
  g_shared->size.store(static_cast<std::uint32_t>(size), std::memory_order_release);
  LLVMFuzzerTestOneInput(size ? g_shared->data : reinterpret_cast<const std::uint8_t*>(""), size);
  g_shared->execs.fetch_add(1, std::memory_order_release);
}

std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (fs::is_regular_file(dir, ec)) return {dir};
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

[[noreturn]] void child_loop(const Options& o, Clock::time_point deadline, std::uint64_t runs_left, std::uint64_t seed) {
  Mutator mut(seed, o.max_len, o.max_depth);
  std::vector<Bytes> corpus;
  std::vector<std::uint8_t> seen(kMapSize, 0);
  auto add = [&](Bytes b, bool save) {
    if (save) write_file(o.corpus / hex(fnv(b)), b.data(), b.size());
    corpus.push_back(std::move(b));
    g_shared->corpus.store(corpus.size());
  };
  std::size_t largest = 0;
  std::vector<fs::path> dirs = o.seeds;
  dirs.push_back(o.corpus);
  for (const auto& d : dirs)
    for (const auto& f : files_below(d)) {
      Bytes b = read_file(f);
      if (b.size() > o.max_len) continue;
      mut.learn(b);
      // The kept corpus of an earlier run does not count: its inputs grew there.
      if (&d != &dirs.back()) largest = std::max(largest, b.size());
      run_one(b.data(), b.size());
      take_coverage(seen.data());
      add(std::move(b), false);
    }
  mut.finish_learning();
  // Inputs start near the seeds' size and may grow only while growing finds
  // new code, up to twice the largest seed (at least 4 KiB), as libFuzzer's
  // length control does: with the final cap from the start, the corpus filled
  // with inputs near it and runs took several times as long.
  const std::size_t final_cap = std::max<std::size_t>(4096, 2 * largest);
  mut.set_soft_cap(std::min(final_cap, std::max<std::size_t>(128, largest)));
  std::uint64_t since_new = 0;
  if (corpus.empty()) {
    for (std::string s : {"", "{}", "[]"}) add(Bytes(s.begin(), s.end()), false);
  }
  // Every run tries the deepest values once: 10^5 levels of arrays and of
  // objects inside answers that otherwise read, beyond the depth that ends a
  // process whose reader recurses once per level.
  for (bool objects : {false, true}) {
    Bytes deep = corpus[mut.below(corpus.size())];
    mut.nest(deep, o.max_depth, objects);
    run_one(deep.data(), deep.size());
    take_coverage(seen.data());
  }
  std::uint64_t done = 0;
  Bytes input;
  while (true) {
    if ((done & 63) == 0 && Clock::now() >= deadline) break;
    if (runs_left && done >= runs_left) break;
    input = corpus[mut.below(corpus.size())];
    mut.mutate(input, corpus);
    run_one(input.data(), input.size());
    ++done;
    if (take_coverage(seen.data()) && input.size() <= mut.soft_cap()) {
      add(input, true);
      since_new = 0;
    } else if (++since_new >= 20000 && mut.soft_cap() < final_cap) {
      mut.set_soft_cap(std::min(final_cap, mut.soft_cap() + std::max<std::size_t>(16, mut.soft_cap() / 8)));
      since_new = 0;
    }
  }
  std::fflush(nullptr);
  _exit(0);
}

// ---- The parent ----------------------------------------------------------------------

// The line that names a crash: the sanitizer's summary, or the C++ run time's
// last words when no sanitizer spoke.
std::string crash_key(const std::string& log, int status) {
  for (std::string_view marker : {"SUMMARY: ", "terminate called", "Assertion ", "runtime error:"}) {
    auto p = log.find(marker);
    if (p == std::string::npos) continue;
    if (auto b = log.rfind('\n', p); b != std::string::npos) p = b + 1;
    else p = 0;
    auto e = log.find('\n', p);
    return log.substr(p, e == std::string::npos ? std::string::npos : e - p);
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool parse_options(int argc, char** argv, Options& o) {
  o.name = fs::path(argv[0]).filename().string();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '=') return std::string(a.substr(flag.size() + 1));
      return std::nullopt;
    };
    if (auto v = value("--seconds")) o.seconds = std::stod(*v);
    else if (auto v = value("--runs")) o.runs = std::stoull(*v);
    else if (auto v = value("--seeds")) o.seeds.emplace_back(*v);
    else if (auto v = value("--corpus")) o.corpus = *v;
    else if (auto v = value("--crashes")) o.crashes = *v;
    else if (auto v = value("--max-len")) o.max_len = std::stoull(*v);
    else if (auto v = value("--timeout")) o.timeout = std::stod(*v);
    else if (auto v = value("--max-depth")) o.max_depth = std::stoull(*v);
    else if (auto v = value("--rng")) o.rng = std::stoull(*v);
    else if (auto v = value("--repeat")) o.repeat = static_cast<unsigned>(std::stoul(*v));
    else if (a == "--keep-going") o.keep_going = true;
    else if (a.starts_with("-")) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return false;
    } else o.files.emplace_back(a);
  }
  return true;
}

int reproduce(const Options& o) {
  const auto start = Clock::now();
  for (const auto& f : o.files) {
    Bytes b = read_file(f);
    if (o.repeat == 1) std::fprintf(stderr, "running %s (%zu bytes)\n", f.c_str(), b.size());
    for (unsigned i = 0; i < o.repeat; ++i)
      LLVMFuzzerTestOneInput(b.empty() ? reinterpret_cast<const std::uint8_t*>("") : b.data(), b.size());
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%zu inputs ran without a crash (%.1f us a run)\n", o.files.size(),
               secs * 1e6 / static_cast<double>(o.files.size() * o.repeat));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) return 2;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  if (!o.files.empty() && o.seeds.empty()) return reproduce(o);
  for (auto& f : o.files) o.seeds.push_back(f);

  bool temp_corpus = o.corpus.empty();
  if (temp_corpus) {
    char tmpl[] = "/tmp/fuzz-corpus-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    o.corpus = tmpl;
  }
  std::error_code ec;
  fs::create_directories(o.corpus, ec);
  fs::create_directories(o.crashes, ec);
  if (!o.rng) o.rng = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^ static_cast<std::uint64_t>(getpid());

  std::size_t shared_size = sizeof(Shared) + o.max_len;
  void* mem = mmap(nullptr, shared_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 2;
  g_shared = static_cast<Shared*>(mem);

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::uint64_t execs = 0, crashes = 0, hangs = 0, corpus = 0;
  std::map<std::string, std::uint64_t> kinds;
  std::uint64_t child_no = 0;

  while (true) {
    if (Clock::now() >= deadline && child_no > 0) break;
    if (o.runs && execs >= o.runs) break;
    g_shared->execs = 0;
    g_shared->size = 0;
    int pipefd[2];
    if (pipe(pipefd) != 0) return 2;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      close(pipefd[0]);
      dup2(pipefd[1], 2);
      close(pipefd[1]);
      child_loop(o, deadline, o.runs ? o.runs - execs : 0, o.rng + child_no * 7919);
    }
    ++child_no;
    close(pipefd[1]);
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    std::string log;
    std::uint64_t last_execs = 0;
    auto last_progress = Clock::now();
    bool hung = false;
    int status = 0;
    while (true) {
      pollfd p{pipefd[0], POLLIN, 0};
      poll(&p, 1, 200);
      char buf[4096];
      ssize_t n;
      while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
        log.append(buf, static_cast<std::size_t>(n));
        if (log.size() > (1 << 20)) log.erase(0, log.size() - (1 << 19));
      }
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      std::uint64_t now_execs = g_shared->execs.load();
      if (now_execs != last_execs) {
        last_execs = now_execs;
        last_progress = Clock::now();
      } else if (log.find("==ERROR:") != std::string::npos || log.find("runtime error") != std::string::npos) {
        // A sanitizer is writing its report (a stack overflow's takes long): wait for it.
        last_progress = Clock::now();
      } else if (Clock::now() - last_progress > std::chrono::duration<double>(o.timeout)) {
        hung = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
    }
    ssize_t n;
    char buf[4096];
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) log.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    execs += g_shared->execs.load();
    corpus = g_shared->corpus.load();
    if (!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      if (Clock::now() >= deadline || (o.runs && execs >= o.runs)) break;
      continue;
    }
    std::uint32_t size = g_shared->size.load();
    Bytes input(g_shared->data, g_shared->data + size);
    std::string key = hung ? "hang: no progress for " + std::to_string(o.timeout) + " s" : crash_key(log, status);
    (hung ? hangs : crashes)++;
    fs::path saved = o.crashes / ((hung ? "hang-" : "crash-") + hex(fnv(input)));
    write_file(saved, input.data(), input.size());
    if (kinds[key]++ == 0) {
      std::fprintf(stderr, "==== %s: %s (input of %u bytes saved as %s)\n", o.name.c_str(), key.c_str(), size, saved.c_str());
      // The sanitizer's report, without the target's own chatter before it.
      auto p = log.find("==ERROR");
      if (p == std::string::npos && (p = log.find("runtime error")) != std::string::npos) {
        auto b = log.rfind('\n', p);
        p = b == std::string::npos ? 0 : b + 1;
      }
      if (p == std::string::npos) p = log.size() > 8192 ? log.size() - 8192 : 0;
      // The first lines of it: a stack overflow repeats one frame thousands of times.
      std::string report = log.substr(p);
      std::size_t cut = 0;
      for (int lines = 0; lines < 24 && cut != std::string::npos; ++lines) cut = report.find('\n', cut + 1);
      if (cut != std::string::npos) report.resize(cut);
      for (std::size_t i = 0, start = 0; i <= report.size(); ++i)
        if (i == report.size() || report[i] == '\n') {
          std::string line = report.substr(start, std::min<std::size_t>(i - start, 300));
          std::fprintf(stderr, "%s\n", line.c_str());
          start = i + 1;
        }
    }
    if (!o.keep_going) break;
  }

  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("fuzz %s: %" PRIu64 " executions, %" PRIu64 " crashes, %" PRIu64 " hangs in %.0f s (%.0f exec/s), corpus %" PRIu64 "\n",
              o.name.c_str(), execs, crashes, hangs, secs, secs > 0 ? static_cast<double>(execs) / secs : 0.0, corpus);
  for (const auto& [key, count] : kinds) std::printf("  %" PRIu64 " x %s\n", count, key.c_str());
  std::fflush(stdout);
  if (temp_corpus) fs::remove_all(o.corpus, ec);
  return crashes || hangs ? 1 : 0;
}
