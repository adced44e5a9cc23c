// Opening one step file as a user's program meets it: each open in a process of its
// own, the runs of every program, mode and memory placement shuffled anew in each
// round, so that no combination always follows the same one (an open right after a
// process that freed gigabytes meets a different kernel than one after a small run).
//
// Two roles in one program.
//   The child (--child): opens --file in --mode (whole, paged or lazy) once and prints
//   what it saw: status, instances, the open's own wall, user and system seconds, and
//   VmHWM. --placement=plain|huge sets the model's huge-page switch (a build without
//   that switch reports "n/a" and is skipped for those placements); --placement=thp_off
//   keeps the library's default but turns transparent huge pages off for the process.
//   Built on other code too (the code before a change): it only needs the public model
//   API and the test schema.
//   The runner (default): --program=LABEL=PATH (repeatable; this program when none is
//   given) names builds of this program, --modes=whole,paged,lazy and
//   --placements=default,plain,huge,thp_off pick the combinations, --rounds=N (default 7)
//   how often each runs, --seed=N the shuffle. --file=PATH opens an existing file, else
//   a model of --size_mb (default 200) is generated and removed afterwards unless
//   --keep_file. Every run prints one line with the 1-minute load before it; the table
//   at the end gives, per combination, the medians and ranges of the process's wall,
//   user and system time, the open's wall and the peak as a multiple of the file, and
//   the ratio of the medians to the first program's.
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/model/file.h>

#include "bench_support.h"
#include "support/step_generator.h"
#include "support/test_schema.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using quorvane_bench::status_kb;
using quorvane_bench::take_flag;

std::vector<std::string> split(std::string const& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t const end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

double seconds(timeval const& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

// The model's huge-page switch where the library has one; false where it has none.
template <typename File>
auto set_huge_pages(File& f, bool on, int) -> decltype(f.huge_pages = on, true) {
  f.huge_pages = on;
  return true;
}
template <typename File>
bool set_huge_pages(File&, bool, long) {
  return false;
}

// The child: one open, its figures on standard output. Exit status 0 when the model
// loaded, 1 when it did not, 3 when the placement asked for is not available here.
int run_child(std::string const& mode, std::string const& path, std::string const& placement) {
  if (placement == "thp_off" && ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) return 3;
  quorvane::test::test_schema();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  quorvane::file model(quorvane::uninitialized_tag{}, log);
  model.load_paged = mode == "paged";
  model.load_lazily = mode == "lazy";
  if ((placement == "plain" || placement == "huge") && !set_huge_pages(model, placement == "huge", 0)) {
    std::printf("placement=n/a\n");
    return 3;
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto const start = std::chrono::steady_clock::now();
  model.initialize(path, quorvane::filetype::spf, false);
  double const open_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  std::printf("status=%d instances=%u open_s=%.6f open_user_s=%.6f open_sys_s=%.6f hwm_kb=%ld\n", model.status,
              model.max_id, open_s, seconds(after.ru_utime) - seconds(before.ru_utime),
              seconds(after.ru_stime) - seconds(before.ru_stime), status_kb("VmHWM:"));
  std::fflush(stdout);
  return model.status == 0 ? 0 : 1;
}

struct run_figures {
  int exit_status = -1;
  double wall_s = 0;
  double user_s = 0;
  double sys_s = 0;
  long max_rss_kb = 0;
  double open_s = 0;
  double open_sys_s = 0;
  unsigned instances = 0;
  double load = 0;
};

double load_average() {
  double one = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Runs one child to its end: the process's wall time from spawn to exit, its own user
// and system time and peak from wait4, and the open's figures it printed.
run_figures run_once(std::vector<std::string> const& args) {
  run_figures r;
  r.load = load_average();
  std::string output;
  rusage usage{};
  auto const start = std::chrono::steady_clock::now();
  r.exit_status = quorvane_bench::run_captured(args, output, &usage);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.user_s = seconds(usage.ru_utime);
  r.sys_s = seconds(usage.ru_stime);
  r.max_rss_kb = usage.ru_maxrss;
  int child_status = -1;
  double open_user_s = 0;
  long hwm_kb = 0;
  if (std::sscanf(output.c_str(), "status=%d instances=%u open_s=%lf open_user_s=%lf open_sys_s=%lf hwm_kb=%ld",
                  &child_status, &r.instances, &r.open_s, &open_user_s, &r.open_sys_s, &hwm_kb) != 6) {
    if (r.exit_status == 0) r.exit_status = -1;
  }
  return r;
}

struct program {
  std::string label;
  std::string path;
};

struct combination {
  std::size_t program = 0;
  std::string mode;
  std::string placement;
  std::vector<run_figures> runs;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t const m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

template <typename Field>
std::vector<double> column(combination const& c, Field field) {
  std::vector<double> v;
  for (auto const& r : c.runs) v.push_back(field(r));
  return v;
}

// "median (min-max)" of a column.
std::string spread(std::vector<double> const& v) {
  if (v.empty()) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

void print_table(std::vector<program> const& programs, std::vector<combination> const& combos, double file_bytes) {
  std::printf("\n%-10s %-6s %-8s %3s %-20s %-20s %-20s %-20s %-20s %-10s %-9s %-9s\n", "program", "mode", "placement",
              "n", "process wall s", "user s", "sys s", "open wall s", "VmHWM x file", "load", "wall/1st", "open/1st");
  for (auto const& c : combos) {
    if (c.runs.empty()) continue;
    auto const wall = column(c, [](run_figures const& r) { return r.wall_s; });
    auto const open = column(c, [](run_figures const& r) { return r.open_s; });
    auto const load = column(c, [](run_figures const& r) { return r.load; });
    // The first program's run of the same mode and placement is the yardstick.
    std::string wall_ratio = "-";
    std::string open_ratio = "-";
    for (auto const& first : combos) {
      if (first.program != 0 || first.mode != c.mode || first.placement != c.placement || first.runs.empty()) continue;
      char text[32];
      std::snprintf(text, sizeof text, "%.2fx",
                    median(column(first, [](run_figures const& r) { return r.wall_s; })) / median(wall));
      wall_ratio = text;
      std::snprintf(text, sizeof text, "%.2fx",
                    median(column(first, [](run_figures const& r) { return r.open_s; })) / median(open));
      open_ratio = text;
    }
    char load_text[32];
    std::snprintf(load_text, sizeof load_text, "%.1f-%.1f", *std::min_element(load.begin(), load.end()),
                  *std::max_element(load.begin(), load.end()));
    auto const user = column(c, [](run_figures const& r) { return r.user_s; });
    auto const sys = column(c, [](run_figures const& r) { return r.sys_s; });
    auto const peak =
        column(c, [&](run_figures const& r) { return static_cast<double>(r.max_rss_kb) * 1024.0 / file_bytes; });
    std::printf("%-10s %-6s %-8s %3zu %-20s %-20s %-20s %-20s %-20s %-10s %-9s %-9s\n",
                programs[c.program].label.c_str(), c.mode.c_str(), c.placement.c_str(), c.runs.size(),
                spread(wall).c_str(), spread(user).c_str(), spread(sys).c_str(), spread(open).c_str(),
                spread(peak).c_str(),
                load_text, wall_ratio.c_str(), open_ratio.c_str());
  }
  std::printf("(wall/1st, open/1st: the first program's median over this one's; above 1 is faster)\n");
}

int run_rounds(int argc, char** argv) {
  std::vector<program> programs;
  for (std::string p = take_flag(argc, argv, "program"); !p.empty(); p = take_flag(argc, argv, "program")) {
    std::size_t const eq = p.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "--program takes LABEL=PATH\n");
      return 2;
    }
    programs.push_back({p.substr(0, eq), p.substr(eq + 1)});
  }
  if (programs.empty()) programs.push_back({"this", "/proc/self/exe"});
  std::string const modes_flag = take_flag(argc, argv, "modes");
  std::string const placements_flag = take_flag(argc, argv, "placements");
  std::string const rounds_flag = take_flag(argc, argv, "rounds");
  std::string const seed_flag = take_flag(argc, argv, "seed");
  std::string path = take_flag(argc, argv, "file");
  std::string const size_flag = take_flag(argc, argv, "size_mb");
  bool const keep = !take_flag(argc, argv, "keep_file").empty();
  if (argc > 1) {
    std::fprintf(stderr, "unknown argument %s\n", argv[1]);
    return 2;
  }
  auto const modes = split(modes_flag.empty() ? "whole,paged,lazy" : modes_flag, ',');
  auto const placements = split(placements_flag.empty() ? "default" : placements_flag, ',');
  int const rounds = rounds_flag.empty() ? 7 : std::atoi(rounds_flag.c_str());
  unsigned const seed = seed_flag.empty() ? static_cast<unsigned>(std::random_device{}())
                                          : static_cast<unsigned>(std::strtoul(seed_flag.c_str(), nullptr, 10));
  for (auto const& m : modes) {
    if (m != "whole" && m != "paged" && m != "lazy") {
      std::fprintf(stderr, "unknown mode %s\n", m.c_str());
      return 2;
    }
  }
  for (auto const& p : placements) {
    if (p != "default" && p != "plain" && p != "huge" && p != "thp_off") {
      std::fprintf(stderr, "unknown placement %s\n", p.c_str());
      return 2;
    }
  }
  if (rounds < 1) {
    std::fprintf(stderr, "--rounds must be at least 1\n");
    return 2;
  }

  bool const generated = path.empty();
  if (generated) {
    double const size_mb = size_flag.empty() ? 200.0 : std::strtod(size_flag.c_str(), nullptr);
    if (!(size_mb > 0.0)) {
      std::fprintf(stderr, "--size_mb must be a positive number\n");
      return 2;
    }
    path = (std::filesystem::temp_directory_path() / ("quorvane-fresh-open-" + std::to_string(::getpid()) + ".ifc"))
               .string();
    quorvane::test::test_schema();
    auto const stats =
        quorvane::test::write_step_file(path, static_cast<std::uint64_t>(size_mb * 1024.0 * 1024.0));
    std::printf("generated %s: %llu bytes, %llu instances\n", path.c_str(),
                static_cast<unsigned long long>(stats.bytes), static_cast<unsigned long long>(stats.instances));
  }
  double const file_bytes = static_cast<double>(std::filesystem::file_size(path));

  std::vector<combination> combos;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    for (auto const& m : modes) {
      for (auto const& pl : placements) combos.push_back({p, m, pl, {}});
    }
  }
  std::printf("seed %u, %d rounds of %zu runs, file %s (%.0f bytes)\n", seed, rounds, combos.size(), path.c_str(),
              file_bytes);
  std::mt19937 shuffle(seed);
  std::vector<std::size_t> order(combos.size());
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), shuffle);
    for (std::size_t i : order) {
      combination& c = combos[i];
      program const& p = programs[c.program];
      run_figures const r = run_once({p.path, "--child", "--mode=" + c.mode, "--file=" + path,
                                      "--placement=" + c.placement});
      std::printf("round %d %-10s %-6s %-8s load %5.2f: ", round + 1, p.label.c_str(), c.mode.c_str(),
                  c.placement.c_str(), r.load);
      if (r.exit_status == 3) {
        std::printf("not available in this build\n");
      } else if (r.exit_status != 0) {
        std::printf("failed (exit status %d)\n", r.exit_status);
        ++failures;
      } else {
        std::printf("wall %.3f s user %.3f s sys %.3f s open %.3f s (sys %.3f s) VmHWM %.2fx, %u instances\n",
                    r.wall_s, r.user_s, r.sys_s, r.open_s, r.open_sys_s,
                    static_cast<double>(r.max_rss_kb) * 1024.0 / file_bytes, r.instances);
        c.runs.push_back(r);
      }
      std::fflush(stdout);
    }
  }
  print_table(programs, combos, file_bytes);
  if (generated && !keep) std::remove(path.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!take_flag(argc, argv, "child").empty()) {
    std::string const mode = take_flag(argc, argv, "mode");
    std::string const path = take_flag(argc, argv, "file");
    std::string placement = take_flag(argc, argv, "placement");
    if (mode.empty() || path.empty()) {
      std::fprintf(stderr, "--child needs --mode and --file\n");
      return 2;
    }
    return run_child(mode, path, placement);
  }
  return run_rounds(argc, argv);
}
