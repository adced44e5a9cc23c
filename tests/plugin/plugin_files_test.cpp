// Bad plugin files as every host meets them: the schema registry (lookup by name,
// listing of names, loading of every plugin) and the five geometry registries (load all,
// load one, and the roads that make an object: construction, and for kernels the parts
// of a hybrid kernel), and a copy bound first by load all or load one whose code fails
// when the object is made. Each kind of bad file lies alone in a search directory, and
// then in one searched before another that holds a working plugin of the same name.
// Every row must end with the working plugin found, a warning that names the bad file
// and why, and no crash: one bad plugin never hides the others.
//
// Then two copies of one working plugin: an object made through the copy bound first is
// used after a road met the other copy, which must leave the first bound and loaded.
#include <quorvane/geometry/conversion/abstract_kernel.h>
#include <quorvane/geometry/conversion/document_serializer.h>
#include <quorvane/geometry/conversion/geometry_serializer.h>
#include <quorvane/geometry/conversion/hybrid_kernel.h>
#include <quorvane/geometry/conversion/kernel_registry.h>
#include <quorvane/geometry/conversion/mapping_registry.h>
#include <quorvane/geometry/conversion/tree_registry.h>
#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/logger.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/core/schema_registry.h>
#include <quorvane/parse/model/file.h>
#include <quorvane/plugin/abi.h>
#include <quorvane/plugin/manager.h>
#include <quorvane/plugin/registration.h>
#include <quorvane/plugin/search_paths.h>

#include "support/inert_mapping.h"
#include "support/root_log_capture.h"
#include "support/temporary_directory.h"
#include "support/test_schema.h"
#include "support/without_file_privileges.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace geom = quorvane::geom;
namespace ser = quorvane::serializers;

fs::path const built = QUORVANE_TEST_PLUGIN_DIR;

bool held_by_loader(fs::path const& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// The compiler as the interface record names it, for whichever compiler builds the tests.
std::string compiler_text() {
  quorvane::plugin::abi_info const record = quorvane::plugin::host_abi(false);
  return record.compiler + " " + record.compiler_version;
}

// Runs `body` in a child process and hands back what it returned: what the body binds in
// the process-wide registries stays in the child, and a crash or an exception ends the
// child only. Nothing, with a test failure, when the child does not end normally.
std::optional<std::string> in_child(std::function<std::string()> const& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::nullopt;
  }
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string text;
    try {
      text = body();
    } catch (...) {
      ::_exit(4);
    }
    for (std::size_t done = 0; done < text.size();) {
      ssize_t const written = ::write(pipe_ends[1], text.data() + done, text.size() - done);
      if (written <= 0) ::_exit(3);
      done += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t const got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << (WIFSIGNALED(status)
                          ? "the child was ended by signal " + std::to_string(WTERMSIG(status))
                          : "the child exited with " + std::to_string(WEXITSTATUS(status)));
    return std::nullopt;
  }
  return text;
}

// Fields of what a child hands back, each ended by a NUL byte.
std::string field(std::string const& text) { return text + '\0'; }

std::vector<std::string> fields(std::string const& text) {
  std::vector<std::string> all;
  std::size_t start = 0;
  for (std::size_t end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
    all.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return all;
}

// The records of the root logger and of `log`, in that order, each as its severity
// digit followed by its text.
std::vector<std::string> records_of(quorvane::logger const& log) {
  std::vector<std::string> all;
  for (quorvane::logger const* l : {&std::as_const(quorvane::logger::root()), &log}) {
    for (auto const& m : l->messages()) all.push_back(std::to_string(m.severity) + m.message);
  }
  return all;
}

std::string warning(std::string const& text) {
  return std::to_string(quorvane::logger::warning) + text;
}

std::string note(std::string const& text) {
  return std::to_string(quorvane::logger::notice) + text;
}

// An empty model of the test schema under `name`; the schemas live as long as the program.
std::unique_ptr<quorvane::file> empty_model(std::string const& name, quorvane::logger& log) {
  static std::map<std::string, std::unique_ptr<quorvane::schema_definition>> schemas;
  auto& schema = schemas[name];
  if (!schema) schema = quorvane::test::build_test_schema(name);
  return std::make_unique<quorvane::file>(schema.get(), quorvane::filetype::spf, "", log);
}

// The roads a host takes to its plugins.
enum road : unsigned {
  asks = 1,       // load one: the name asked for must be bound
  makes = 2,      // a lookup or construction that also makes the object
  lists = 4,      // a listing of names, from the metadata alone
  loads_all = 8,  // every plugin file registered
  composes = 16,  // every file's offer looked at, and a part made from the one chosen
  serves = 32,    // the object made through the copy a load of all or of one bound first
  loads_all_once = 64,  // every plugin file registered before the first ask only
};
unsigned const registration_roads = asks | makes | loads_all | composes;
unsigned const every_road = asks | makes | lists | loads_all | composes;
unsigned const making_roads = makes | composes | serves;

// One kind of bad file. `source` is a built plugin below the test plugin directory;
// "<fault>" in it stands for the host's plugin with the fault named after it. `reason`
// follows "<path> is not a valid plugin: "; "<symbol>", "<thrown>", "<name>", "<made>",
// "<refused>" and "<nothing>" stand for the host's texts (its registration symbol, what
// its throwing registration throws, the name asked for, what makes the object, what that
// throws, what it says when it makes nothing), "<path>" for the bad file and "<layout>"
// for the layout version of this build. A loader's
// text is only partly fixed (`whole` false). A row without source makes the bad directory
// one that cannot be listed. On the roads the row does not name the file is taken as it
// is: a listing finds it, the others are not run.
struct bad_file {
  char const* name;
  char const* source;
  std::string reason;
  bool whole;
  unsigned roads;
  // Its registration binds a working entry under another name, which a process-wide
  // registry keeps (and with it the file).
  bool binds_another = false;
};

std::string const small_padded_reason =
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer knows the object is four bytes.
    "quorvane_plugin_metadata_v1 is not a variable holding a function pointer";
#else
    // Without one, the symbol's size is all there is to know; what it holds is no code.
    "quorvane_plugin_metadata_v1 holds no function";
#endif

std::vector<bad_file> const bad_files = {
    {"registration_is_a_function", "<fault>function",
     "<symbol> is not a variable holding a function pointer", true, registration_roads},
    {"registration_holds_null", "<fault>null", "<symbol> holds no function", true,
     registration_roads},
    {"registration_holds_data", "<fault>data", "<symbol> holds no function", true,
     registration_roads},
    {"registration_holds_a_function_of_another_library", "<fault>foreign",
     "<symbol> holds no function", true, registration_roads},
    {"registration_missing", "<fault>missing", "<symbol> is missing", true, registration_roads},
    {"registration_throws", "<fault>throws", "<symbol> failed: <thrown>", true, registration_roads},
    {"registration_throws_an_int", "<fault>throws_int", "<symbol> failed: unknown exception", true,
     registration_roads},
    {"registration_binds_another_name", "<fault>another", "<symbol> did not bind <name>", true,
     asks | makes, true},
    {"registration_binds_nothing", "<fault>nothing", "<symbol> bound nothing", true,
     registration_roads},
    {"maker_throws", "<fault>factory_throws", "<made> failed: <refused>", true, making_roads},
    {"maker_throws_an_int", "<fault>factory_throws_int", "<made> failed: unknown exception", true,
     making_roads},
    {"maker_gives_nothing", "<fault>factory_null", "<nothing>", true, making_roads},
    {"another_layout_version", "<fault>other_layout",
     "Incompatible plugin ABI (plugin version 0.1, host version <layout>)", true, every_road},
    // Its record comes from the plugin library of the release it was built against, which
    // it brings along.
    {"built_against_an_earlier_release", "plugin_manager/quorvane_kernel_earlier_release.so",
     "Incompatible plugin ABI (plugin version 0.1.0, host version <layout>)", true, every_road},
    {"undefined_symbol", "schema_variant_undefined_dependency.so",
     "undefined symbol: quorvane_test_defined_nowhere", false, every_road},
    {"metadata_holds_null", "plugin_manager/quorvane_kernel_null_metadata.so",
     "quorvane_plugin_metadata_v1 holds no function", true, every_road},
    {"metadata_is_text", "plugin_manager/quorvane_kernel_metadata_text.so",
     "quorvane_plugin_metadata_v1 holds no function", true, every_road},
    {"metadata_is_a_function", "plugin_manager/quorvane_kernel_metadata_function.so",
     "quorvane_plugin_metadata_v1 is not a variable holding a function pointer", true, every_road},
    {"metadata_smaller_than_a_pointer", "plugin_manager/quorvane_kernel_small_metadata.so",
     "quorvane_plugin_metadata_v1 is not a variable holding a function pointer", true, every_road},
    {"metadata_smaller_than_a_pointer_with_a_padded_size",
     "plugin_manager/quorvane_kernel_small_padded_metadata.so", small_padded_reason, true,
     every_road},
    {"interface_record_is_a_function", "plugin_manager/quorvane_kernel_abi_function.so",
     "quorvane_plugin_abi_v2 is not a variable holding a function pointer", true, every_road},
    {"interface_record_holds_data", "plugin_manager/quorvane_kernel_abi_data.so",
     "quorvane_plugin_abi_v2 holds no function", true, every_road},
    {"no_interface_record", "plugin_manager/quorvane_kernel_no_abi.so",
     "Incompatible plugin ABI: expected quorvane_plugin_abi_v2 in <path>", true, every_road},
    {"other_compiler", "plugin_manager/quorvane_kernel_other_compiler.so",
     "Incompatible plugin ABI (plugin api 2, host api 2) (plugin compiler othercc 1.0.0, host "
     "compiler <cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug "
     "0) (plugin safe instance 1, host safe instance 1)",
     true, every_road},
    {"other_api", "plugin_manager/quorvane_kernel_api1.so",
     "Incompatible plugin ABI (plugin api 1, host api 2) (plugin compiler <cc>, host compiler "
     "<cc>) (plugin pointer size 8, host pointer size 8) (plugin debug 0, host debug 0) "
     "(plugin safe instance 1, host safe instance 1)",
     true, every_road},
    {"unlistable_directory", nullptr, "", true, every_road},
};

// One way a host is asked. It works on a fresh registry, or, where the host offers none
// but its process-wide one, in a child process (`isolated`); it tells whether the working
// plugin was found. Warnings go to the root logger unless `log` is given to the host.
// `scans`: how often it scans the search directories. `notes_later_copy`: a working copy
// found after the bad one is noted as left out (a load of every plugin bound the bad one).
// `keeps_given_up`: the registry that bound the bad copy lives on after the call (the
// process-wide one), and keeps a binding it gave up loaded.
struct operation {
  char const* name;
  road kind;
  std::function<bool(quorvane::logger& log)> call;
  bool isolated = false;
  int scans = 1;
  bool notes_later_copy = false;
  bool keeps_given_up = false;
};

// How one host's two copies of a working plugin are met: with the search list naming
// the copy to bind first, makes an object through a registry of the host, sets the
// search list to `later`, takes the road (load all or load one) and then uses the
// object; what the use gives.
using copies_function =
    std::function<std::string(road again, std::vector<std::string> const& later)>;

// One host: where its plugins lie, how it is asked, and what it answers.
struct host {
  char const* name;
  std::string file;  // the working plugin's file name, which the bad copy takes too
  fs::path good;     // the working plugin as built
  // Its plugin with the fault named, below the test plugin directory.
  std::function<std::string(std::string const& fault)> fault;
  std::map<std::string, std::string> texts;  // "<symbol>", "<thrown>", "<name>", ...
  std::vector<operation> operations;
  // What a note calls the working plugin's binding ("kernel qva"), the roads that meet a
  // second copy, how, and what the object made through the first gives.
  std::string bound;
  unsigned copy_roads;
  copies_function copies;
  std::string used;
  // Makes an object through a registry, lets the registry go, calls `gone` and then uses
  // the object; what the use gives. Empty where the registry makes nothing that could
  // outlive it.
  std::function<std::string(std::function<void()> const& gone)> outliving;
};

// The roads of one registry type. `make` makes an object through a registry's own road
// (binding the plugin where it is missing) and gives back its use, which must give the
// host's `used`; `load_one` may be empty where the host has no such road.
template <typename Registry>
struct roads_of {
  void (*load_all)(Registry&);
  std::function<bool(Registry&)> load_one;
  std::function<bool(Registry const&)> bound;
  std::function<std::function<std::string()>(Registry&, quorvane::logger&)> make;
};

// Load all and load one on a fresh registry; whether it holds the working plugin's entry
// afterwards.
template <typename Registry>
operation load_all_of(roads_of<Registry> const& roads) {
  return {"load all", loads_all, [roads](quorvane::logger&) {
            Registry registry;
            roads.load_all(registry);
            return roads.bound(registry);
          }};
}

template <typename Registry>
operation load_one_of(roads_of<Registry> const& roads) {
  return {"load one", asks, [roads](quorvane::logger&) {
            Registry registry;
            return roads.load_one(registry) && roads.bound(registry);
          }};
}

// A construction that throws `missing` when nothing gives the object.
operation construct(std::function<bool(quorvane::logger&)> make, std::string const& missing,
                    bool isolated = false) {
  return {"construct", makes,
          [make, missing, isolated](quorvane::logger& log) {
            try {
              return make(log);
            } catch (quorvane::exception const& e) {
              // In a child a failed expectation would go unseen; the answer says it all.
              if (!isolated) {
                EXPECT_EQ(std::string(e.what()), missing);
              }
              return false;
            }
          },
          isolated};
}

// The construction of `make` on a fresh registry, which must give `used`.
template <typename Registry>
operation construct_of(roads_of<Registry> const& roads, std::string const& used,
                       std::string const& missing) {
  return construct(
      [roads, used](quorvane::logger& log) {
        Registry registry;
        return roads.make(registry, log)() == used;
      },
      missing);
}

// The copy a load of every plugin (`bind_by` loads_all) or load one bound first is asked
// for the object: `make` makes it through the road of `registry` that may load, and
// throws quorvane::exception when nothing gives one; its use must give `used`. The
// registry is the process-wide one where `process` names it, else a fresh one; either
// way the operation runs in a child.
template <typename Registry>
operation served_after(road bind_by, roads_of<Registry> const& roads,
                       std::function<std::string(Registry&, quorvane::logger&)> make,
                       std::string const& used, Registry& (*process)() = nullptr) {
  return {bind_by == loads_all ? "load all, then the object" : "load one, then the object", serves,
          [roads, make, used, process, bind_by](quorvane::logger& log) {
            Registry local;
            Registry& registry = process != nullptr ? process() : local;
            if (bind_by == loads_all) {
              roads.load_all(registry);
            } else {
              roads.load_one(registry);
            }
            try {
              return make(registry, log) == used;
            } catch (quorvane::exception const&) {
              return false;
            }
          },
          true, 1, bind_by == loads_all, process != nullptr};
}

// served_after for registries whose own road makes the object.
template <typename Registry>
std::vector<operation> served_by(roads_of<Registry> const& roads, std::string const& used) {
  auto const make = [roads](Registry& registry, quorvane::logger& log) {
    return roads.make(registry, log)();
  };
  return {served_after<Registry>(loads_all, roads, make, used),
          served_after<Registry>(asks, roads, make, used)};
}

template <typename Registry>
std::function<std::string(std::function<void()> const&)> outliving_of(roads_of<Registry> const& roads) {
  return [roads](std::function<void()> const& gone) {
    quorvane::logger log;
    std::function<std::string()> use;
    {
      Registry registry;
      use = roads.make(registry, log);
    }
    gone();
    return use();
  };
}

template <typename Registry>
copies_function copies_of(roads_of<Registry> const& roads) {
  return [roads](road which, std::vector<std::string> const& later) {
    quorvane::logger log;
    Registry registry;
    std::function<std::string()> const use = roads.make(registry, log);
    quorvane::plugin::set_search_paths(later);
    if (which == loads_all) {
      roads.load_all(registry);
    } else {
      roads.load_one(registry);
    }
    return use();
  };
}

// A serializer made by `create` for a fresh output; its use completes it and gives what
// it wrote.
template <typename Context, typename Create>
std::function<std::string()> written_by(Create create) {
  auto out = std::make_shared<std::ostringstream>();
  Context context;
  context.out = out.get();
  auto const made = create(context);
  return [out, made] {
    made->finalize();
    return out->str();
  };
}

host schema_host() {
  std::map<std::string, std::string> const faults = {
      {"function", "schema_variant_registration_function.so"},
      {"null", "schema_variant_null_registration.so"},
      {"data", "schema_variant_registration_data.so"},
      {"foreign", "schema_variant_registration_foreign.so"},
      {"missing", "schema_variant_no_registration.so"},
      {"throws", "schema_variant_registration_throws.so"},
      {"throws_int", "schema_variant_registration_throws_int.so"},
      {"another", "schema_variant_another_schema.so"},
      {"factory_throws", "schema_variant_loader_throws.so"},
      {"factory_throws_int", "schema_variant_loader_throws_int.so"},
      {"factory_null", "schema_variant_loader_null.so"},
      {"nothing", "schema_variant_binds_nothing.so"},
      {"other_layout", "schema_variant_other_layout.so"},
  };
  host h{"schema",
         "quorvane_parse_schema_qvtest.so",
         built / "schema_variant_valid.so",
         [faults](std::string const& fault) { return faults.at(fault); },
         {{"<symbol>", "quorvane_register_schema_plugin_v1"},
          {"<thrown>", "registration failed"},
          {"<name>", "QVTEST"},
          {"<made>", "the loader of QVTEST"},
          {"<refused>", "loader failed"},
          {"<nothing>", "the loader of QVTEST gave no schema"}},
         {},
         "schema QVTEST",
         loads_all,
         {},
         "IfcWall",
         {}};
  h.operations = {
      {"lookup by name", makes,
       [](quorvane::logger& log) {
         quorvane::schema_registry registry;
         try {
           return registry.get("qvtest", log)->name() == "QVTEST";
         } catch (quorvane::exception const& e) {
           EXPECT_EQ(std::string(e.what()), "No schema named qvtest");
           return false;
         }
       }},
      {"listing of names", lists,
       [](quorvane::logger&) {
         quorvane::schema_registry registry;
         std::vector<std::string> const names = registry.names();
         return std::find(names.begin(), names.end(), "QVTEST") != names.end();
       }},
      {"loading of every plugin", loads_all,
       [](quorvane::logger&) {
         quorvane::schema_registry registry;
         quorvane::load_schema_plugins(registry);
         // Registered: found again with no plugin directory searched.
         quorvane::plugin::set_search_paths({"/nonexistent"});
         try {
           return registry.get("QVTEST")->name() == "QVTEST";
         } catch (quorvane::exception const&) {
           return false;
         }
       }},
  };
  roads_of<quorvane::schema_registry> const roads{
      &quorvane::load_schema_plugins, nullptr, nullptr,
      [](quorvane::schema_registry& registry, quorvane::logger& log) -> std::function<std::string()> {
        quorvane::schema_definition const* const schema = registry.get("qvtest", log);
        return [schema] { return schema->declaration_by_name("IfcWall")->name(); };
      }};
  h.copies = copies_of(roads);
  auto const make = [roads](quorvane::schema_registry& registry, quorvane::logger& log) {
    return roads.make(registry, log)();
  };
  // The process-wide registry, which the reader of a model asks, has a test of its own:
  // the schemas the operations here build stay in its table after their libraries close.
  h.operations.push_back(served_after<quorvane::schema_registry>(loads_all, roads, make, "IfcWall"));
  return h;
}

// A geometry host whose working plugin serves "qva" (asked for as `asked`); `roads`
// are its registry's. Construction on a fresh registry, which throws `missing` when
// nothing gives the object, is one of its operations unless `missing` is empty (the
// host constructs through its process-wide registry only).
template <typename Registry>
host geometry_host(char const* name, std::string const& prefix, std::string const& asked,
                   std::string const& noun, std::string const& symbol,
                   roads_of<Registry> const& roads, std::string const& used,
                   std::string const& missing) {
  host h{name,
         "quorvane_" + prefix + "qva.so",
         built / "geometry_registries" / "policy" / ("quorvane_" + prefix + "qva.so"),
         [prefix](std::string const& fault) {
           return "geometry_registries/faults/quorvane_" + prefix + "qva_" + fault + ".so";
         },
         {{"<symbol>", symbol},
          {"<thrown>", "registration refused"},
          {"<name>", asked},
          {"<made>", "the factory of " + asked},
          {"<refused>", "factory refused"},
          {"<nothing>", "the factory of " + asked + " gave nothing"}},
         {load_all_of(roads), load_one_of(roads)},
         noun + " " + asked,
         asks | loads_all,
         copies_of(roads),
         used,
         outliving_of(roads)};
  if (!missing.empty()) {
    h.operations.push_back(construct_of(roads, used, missing));
    for (operation const& op : served_by(roads, used)) h.operations.push_back(op);
  }
  return h;
}

std::vector<host> hosts() {
  std::vector<host> all = {schema_host()};

  using mappings = geom::impl::mapping_registry;
  all.push_back(geometry_host(
      "mapping", "geometry_mapping_", "qva", "mapping", "quorvane_register_mapping_plugin_v1",
      roads_of<mappings>{
          &geom::impl::load_mapping_plugins,
          [](mappings& r) { return geom::impl::load_mapping_plugin(r, "QVA"); },
          [](mappings const& r) { return r.has("qva"); },
          [](mappings& registry, quorvane::logger& log) -> std::function<std::string()> {
            geom::settings s;
            std::shared_ptr<quorvane::file> const model = empty_model("QVA", log);
            std::shared_ptr<geom::abstract_mapping> const made(registry.construct(model.get(), s, log));
            return [model, made] {
              return std::to_string(made->openings(express::base()).size()) + " openings of " +
                     (made->model() == model.get() ? "its model" : "another model");
            };
          }},
      "0 openings of its model", "No geometry mapping registered for qva"));

  using kernels = geom::kernels::kernel_registry;
  host kernel = geometry_host(
      "kernel", "geometry_kernel_", "qva", "kernel", "quorvane_register_kernel_plugin_v1",
      roads_of<kernels>{
          &geom::kernels::load_kernel_plugins,
          [](kernels& r) { return geom::kernels::load_kernel_plugin(r, "qva"); },
          [](kernels const& r) { return r.has("qva"); },
          [](kernels& registry, quorvane::logger& log) -> std::function<std::string()> {
            geom::kernels::load_kernel_plugin(registry, "qva");
            geom::settings s;
            std::shared_ptr<geom::kernels::abstract_kernel> const made =
                registry.create("qva", nullptr, s, log);
            return [made] {
              return std::string(made->backend_id()) +
                     (made->supports_boolean_operations() ? " with" : " without") + " booleans";
            };
          }},
      "qva without booleans", "");
  // Construction has no registry but the process-wide one.
  kernel.operations.push_back(construct(
      [](quorvane::logger& log) {
        geom::settings s;
        auto const made = geom::kernels::construct(nullptr, "QVA", s, log);
        return made != nullptr && made->backend_id() == "qva";
      },
      "", true));
  // The parts of a hybrid kernel come from every kernel plugin file's offer; the probe
  // for a kernel of the whole name scans the search list first.
  auto const hybrid_of = [](quorvane::logger& log) {
    geom::impl::mapping_implementations().bind(
        "QVHYBRID", [](quorvane::file* m, geom::settings& s, quorvane::logger&) {
          return new quorvane::test::inert_mapping(m, s);
        });
    auto const model = empty_model("QVHYBRID", log);
    geom::settings s;
    auto const made = geom::kernels::construct(model.get(), "hybrid-qva", s, log);
    auto const& parts = dynamic_cast<geom::kernels::hybrid_kernel const&>(*made).parts();
    return std::string(parts.front()->backend_id()) +
           (parts.front()->supports_boolean_operations() ? " with" : " without") + " booleans";
  };
  kernel.operations.push_back({"hybrid kernel part", composes,
                               [hybrid_of](quorvane::logger& log) {
                                 try {
                                   return hybrid_of(log) == "qva without booleans";
                                 } catch (quorvane::exception const&) {
                                   return false;
                                 }
                               },
                               true, 2});
  roads_of<kernels> const kernel_roads{&geom::kernels::load_kernel_plugins,
                                       [](kernels& r) { return geom::kernels::load_kernel_plugin(r, "qva"); },
                                       nullptr, nullptr};
  auto const construct_qva = [](kernels&, quorvane::logger& log) {
    geom::settings s;
    auto const made = geom::kernels::construct(nullptr, "QVA", s, log);
    return std::string(made->backend_id()) +
           (made->supports_boolean_operations() ? " with" : " without") + " booleans";
  };
  for (road bind_by : {loads_all, asks}) {
    kernel.operations.push_back(served_after<kernels>(bind_by, kernel_roads, construct_qva,
                                                      "qva without booleans",
                                                      &geom::kernels::kernel_registry_instance));
  }
  operation part = served_after<kernels>(
      loads_all, kernel_roads, [hybrid_of](kernels&, quorvane::logger& log) { return hybrid_of(log); },
      "qva without booleans", &geom::kernels::kernel_registry_instance);
  part.name = "load all, then a hybrid kernel part";
  part.scans = 2;
  kernel.operations.push_back(part);
  all.push_back(kernel);

  using trees = geom::trees::tree_registry;
  host tree = geometry_host(
      "tree", "geometry_tree_", "qva", "tree", "quorvane_register_tree_plugin_v1",
      roads_of<trees>{&geom::trees::load_tree_plugins,
                      [](trees& r) { return geom::trees::load_tree_plugin(r, "qva"); },
                      [](trees const& r) { return r.has("qva"); },
                      [](trees& registry, quorvane::logger&) -> std::function<std::string()> {
                        geom::trees::load_tree_plugin(registry, "qva");
                        std::shared_ptr<geom::tree> const made = registry.create("qva");
                        return [made] { return made->backend_name(); };
                      }},
      "qva", "");
  tree.operations.push_back(construct(
      [](quorvane::logger&) { return geom::trees::construct("qva")->backend_name() == "qva"; }, "",
      true));
  roads_of<trees> const tree_roads{&geom::trees::load_tree_plugins,
                                   [](trees& r) { return geom::trees::load_tree_plugin(r, "qva"); },
                                   nullptr, nullptr};
  for (road bind_by : {loads_all, asks}) {
    tree.operations.push_back(served_after<trees>(
        bind_by, tree_roads,
        [](trees&, quorvane::logger&) { return geom::trees::construct("qva")->backend_name(); }, "qva",
        &geom::trees::tree_registry_instance));
  }
  all.push_back(tree);

  using documents = ser::document_serializer_registry;
  all.push_back(geometry_host(
      "document_serializer", "document_", "qva", "document serializer",
      "quorvane_register_document_serializer_plugin_v1",
      roads_of<documents>{
          &ser::load_document_serializer_plugins,
          [](documents& r) { return ser::load_document_serializer_plugin(r, "qva", ""); },
          [](documents const& r) { return r.has("qva", ""); },
          [](documents& registry, quorvane::logger&) {
            return written_by<ser::document_serializer_context>(
                [&](ser::document_serializer_context const& c) { return registry.create("qva", c); });
          }},
      "document qva\n", "No document serializer registered for qva"));

  using geometries = ser::geometry_serializer_registry;
  all.push_back(geometry_host(
      "geometry_serializer", "geometry_", ".qva", "geometry serializer",
      "quorvane_register_geometry_serializer_plugin_v1",
      roads_of<geometries>{
          &ser::load_geometry_serializer_plugins,
          [](geometries& r) { return ser::load_geometry_serializer_plugin(r, "qva"); },
          [](geometries const& r) { return r.entries().count(".qva") != 0; },
          [](geometries& registry, quorvane::logger&) {
            return written_by<ser::geometry_serializer_context>(
                [&](ser::geometry_serializer_context const& c) { return registry.create("qva", c); });
          }},
      "geometry qva \n", "No geometry serializer registered for qva"));
  return all;
}

std::string replaced(std::string text, std::string const& key, std::string const& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), value);
    at += value.size();
  }
  return text;
}

// What one operation did: whether it found the working plugin, the records it left and
// whether the bad file stayed loaded.
struct outcome {
  bool found = false;
  std::vector<std::string> records;
  bool bad_held = false;
};

outcome run(operation const& op, fs::path const& bad_path, bool unprivileged) {
  quorvane::logger::root().clear();
  quorvane::logger log;
  log.output_format(quorvane::logger::records);
  outcome result;
  auto const call = [&] { result.found = op.call(log); };
  if (unprivileged) {
    quorvane::test::without_file_privileges(call);
  } else {
    call();
  }
  result.records = records_of(log);
  result.bad_held = held_by_loader(bad_path);
  return result;
}

outcome run_isolated(operation const& op, fs::path const& bad_path, bool unprivileged) {
  std::optional<std::string> const text = in_child([&] {
    outcome const result = run(op, bad_path, unprivileged);
    std::string out = field(result.found ? "1" : "0") + field(result.bad_held ? "1" : "0");
    for (std::string const& record : result.records) out += field(record);
    return out;
  });
  outcome result;
  if (!text) return result;
  std::vector<std::string> const parts = fields(*text);
  if (parts.size() < 2) {
    ADD_FAILURE() << "the child gave no answer";
    return result;
  }
  result.found = parts[0] == "1";
  result.bad_held = parts[1] == "1";
  result.records.assign(parts.begin() + 2, parts.end());
  return result;
}

// Keeps the root logger's messages as records for one test and restores it afterwards.
class plugin_files : public ::testing::TestWithParam<bad_file> {
 protected:
  void TearDown() override { quorvane::plugin::clear_search_paths(); }

 private:
  quorvane::test::root_log_capture capture_;
};

TEST_P(plugin_files, NeverHidesTheWorkingPlugin) {
  bad_file const& bad = GetParam();
  for (host const& h : hosts()) {
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_files");
    // "a" sorts first: the bad file is met before the working one.
    fs::path const bad_dir = scratch.path() / "a";
    fs::path const good_dir = scratch.path() / "b";
    fs::create_directories(bad_dir);
    fs::create_directories(good_dir);
    fs::copy_file(h.good, good_dir / h.file);
    fs::path const bad_path = bad_dir / h.file;
    std::string reason;
    std::string expected;
    if (bad.source != nullptr) {
      std::string const source = bad.source;
      fs::copy_file(built / (source.rfind("<fault>", 0) == 0 ? h.fault(source.substr(7)) : source),
                    bad_path);
      reason = bad.reason;
      for (auto const& [key, text] : h.texts) reason = replaced(reason, key, text);
      reason = replaced(reason, "<path>", bad_path.native());
      reason = replaced(reason, "<cc>", compiler_text());
      reason = replaced(reason, "<layout>", QUORVANE_LAYOUT_VERSION);
      expected = bad_path.native() + " is not a valid plugin: " + reason;
    } else {
      fs::copy_file(h.good, bad_path);
      fs::permissions(bad_dir, fs::perms::none);
      expected = "Skipped plugin search path " + bad_dir.native() + ": Permission denied";
    }

    for (bool beside_good : {false, true}) {
      std::vector<std::string> paths = {bad_dir.native()};
      if (beside_good) paths.push_back(good_dir.native());
      for (operation const& op : h.operations) {
        // Where the fault does not show, only a listing says something: it lists the file.
        bool const faulty = (bad.roads & op.kind) != 0;
        if (!faulty && op.kind != lists) continue;
        SCOPED_TRACE(std::string(op.name) + (beside_good ? ", beside a working plugin" : ", alone"));
        quorvane::plugin::set_search_paths(paths);
        bool const unprivileged = bad.source == nullptr;
        outcome const result = op.isolated ? run_isolated(op, bad_path, unprivileged)
                                           : run(op, bad_path, unprivileged);
        EXPECT_EQ(result.found, beside_good || !faulty);
        if (!faulty) {
          EXPECT_TRUE(result.records.empty());
        } else if (bad.whole) {
          std::size_t const times = bad.source == nullptr ? op.scans : 1;
          std::vector<std::string> records(times, warning(expected));
          if (op.notes_later_copy && beside_good) {
            records.insert(records.begin(), note("Skipped " + h.bound + " of plugin " +
                                                 (good_dir / h.file).native() +
                                                 ": already bound by " + bad_path.native()));
          }
          EXPECT_EQ(result.records, records);
        } else {
          ASSERT_EQ(result.records.size(), 1u);
          std::string const& record = result.records.front();
          EXPECT_EQ(record.rfind(warning(bad_path.native() + " is not a valid plugin: "), 0), 0u)
              << record;
          EXPECT_NE(record.find(reason), std::string::npos) << record;
        }
        // A process-wide registry keeps what a file bound under another name, and the
        // bindings it gave up.
        if (!(op.isolated && bad.binds_another)) {
          EXPECT_EQ(result.bad_held, op.keeps_given_up && (bad.roads & serves) != 0);
        }
      }
    }
    fs::permissions(bad_dir, fs::perms::owner_all);
  }
}

INSTANTIATE_TEST_SUITE_P(bad, plugin_files, ::testing::ValuesIn(bad_files),
                         [](auto const& info) { return std::string(info.param.name); });

// A plugin file named in upper case is listed and found by its name alike, by every host.
TEST(plugin_file_names, UpperCaseFileIsListedAndFound) {
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  for (host const& h : hosts()) {
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_files");
    std::string upper = h.file;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    fs::copy_file(h.good, scratch.path() / upper);
    for (operation const& op : h.operations) {
      SCOPED_TRACE(op.name);
      quorvane::plugin::set_search_paths({scratch.path().native()});
      if (op.isolated) {
        EXPECT_TRUE(run_isolated(op, scratch.path() / "none.so", false).found);
      } else {
        quorvane::logger log;
        EXPECT_TRUE(op.call(log));
      }
    }
  }
}

// Two copies of one working plugin, in a and in b. An object made through the copy bound
// first is used after a road met the other copy: load all meets b after a was bound, load
// one meets a (it sorts first) after b was bound. The first stays bound and the object
// works; the other copy is noted and closed. Each case runs in a child, so a crash fails
// the case instead of ending the test program.
TEST(plugin_copies, TheCopyBoundFirstStaysAndWhatItMadeWorks) {
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  quorvane::test::root_log_capture const capture;
  for (host const& h : hosts()) {
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_copies");
    fs::path const a = scratch.path() / "a" / h.file;
    fs::path const b = scratch.path() / "b" / h.file;
    for (fs::path const& copy : {a, b}) {
      fs::create_directories(copy.parent_path());
      fs::copy_file(h.good, copy);
    }
    for (road again : {loads_all, asks}) {
      if ((h.copy_roads & again) == 0) continue;
      SCOPED_TRACE(again == loads_all ? "load all" : "load one");
      fs::path const first = again == loads_all ? a : b;
      fs::path const second = again == loads_all ? b : a;
      std::optional<std::string> const text = in_child([&] {
        quorvane::logger::root().clear();
        quorvane::plugin::set_search_paths({first.parent_path().native()});
        std::string const used =
            h.copies(again, {a.parent_path().native(), b.parent_path().native()});
        std::string out = field(used) + field(held_by_loader(second) ? "1" : "0");
        quorvane::logger none;
        for (std::string const& record : records_of(none)) out += field(record);
        return out;
      });
      if (!text) continue;
      std::vector<std::string> const parts = fields(*text);
      ASSERT_GE(parts.size(), 2u);
      EXPECT_EQ(parts[0], h.used);
      EXPECT_EQ(parts[1], "0") << second << " stays loaded";
      EXPECT_EQ(std::vector<std::string>(parts.begin() + 2, parts.end()),
                std::vector<std::string>{note("Skipped " + h.bound + " of plugin " + second.native() +
                                              ": already bound by " + first.native())});
    }
  }
}

// An object made through a registry is used, and destroyed, after that registry is gone:
// the object kept the plugin's library loaded. Each case runs in a child, so a crash
// fails the case instead of ending the test program.
TEST(plugin_objects, AnObjectOutlivesTheRegistryThatMadeIt) {
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  for (host const& h : hosts()) {
    if (!h.outliving) continue;
    SCOPED_TRACE(h.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_objects");
    fs::path const file = scratch.path() / h.file;
    fs::copy_file(h.good, file);
    std::optional<std::string> const text = in_child([&] {
      quorvane::plugin::set_search_paths({scratch.path().native()});
      std::string held;
      std::string const used =
          h.outliving([&] { held = held_by_loader(file) ? "held" : "closed"; });
      return field(held) + field(used);
    });
    EXPECT_EQ(text, std::optional<std::string>(field("held") + field(h.used)));
  }
}

// A model opened through the first copy of its schema plugin (the process-wide registry)
// is written after every schema plugin was loaded, a second copy among them.
TEST(plugin_copies, AModelOpenedThroughTheFirstCopyIsWrittenAfterLoadingEveryPlugin) {
  quorvane::test::temporary_directory const scratch("quorvane_plugin_copies");
  fs::path const a = scratch.path() / "a" / "quorvane_parse_schema_qvcopy.so";
  fs::path const b = scratch.path() / "b" / "quorvane_parse_schema_qvcopy.so";
  for (fs::path const& copy : {a, b}) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(built / "schema_variant_copy.so", copy);
  }
  std::string const wall = "#1=IFCWALL('0a4Gm2BiL4nPaxGmZdAPUM',$,'wall',$,$,$,$,$,$);";
  std::optional<std::string> const text = in_child([&] {
    quorvane::test::root_log_capture const capture;
    std::string step =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
        "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('QVCOPY'));\nENDSEC;\nDATA;\n" +
        wall + "\nENDSEC;\nEND-ISO-10303-21;\n";
    quorvane::logger log;
    quorvane::plugin::set_search_paths({a.parent_path().native()});
    quorvane::file model(step.data(), static_cast<int>(step.size()), log);
    quorvane::plugin::set_search_paths({a.parent_path().native(), b.parent_path().native()});
    quorvane::load_schema_plugins(quorvane::schema_registry_instance());
    std::ostringstream written;
    written << model;
    std::string out = field(std::to_string(model.status)) + field(written.str()) +
                      field(held_by_loader(b) ? "1" : "0");
    for (std::string const& record : records_of(log)) out += field(record);
    return out;
  });
  ASSERT_TRUE(text);
  std::vector<std::string> const parts = fields(*text);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0], "0");
  EXPECT_NE(parts[1].find(wall), std::string::npos) << parts[1];
  EXPECT_EQ(parts[2], "0") << b << " stays loaded";
  EXPECT_EQ(std::vector<std::string>(parts.begin() + 3, parts.end()),
            std::vector<std::string>{note("Skipped schema QVCOPY of plugin " + b.native() +
                                          ": already bound by " + a.native())});
}


// A load of every schema plugin bound a copy whose loader fails, and then models whose
// header names that schema are read: the schema comes from the next copy, and the failure
// is warned about once, naming the file, on the log of the model that asked. Nothing the
// loader throws (an int too) escapes the reader. The process-wide registry keeps the copy
// it gave up loaded.
TEST(plugin_copies, AModelNamingASchemaWhoseFirstCopyFailsIsReadThroughTheNext) {
  struct row {
    char const* variant;
    char const* reason;
  };
  row const rows[] = {
      {"schema_variant_served_loader_throws", "the loader of QVSERVED failed: loader failed"},
      {"schema_variant_served_loader_throws_int",
       "the loader of QVSERVED failed: unknown exception"},
      {"schema_variant_served_loader_null", "the loader of QVSERVED gave no schema"},
  };
  std::string const wall = "#1=IFCWALL('0a4Gm2BiL4nPaxGmZdAPUM',$,'wall',$,$,$,$,$,$);";
  std::string const step =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
      "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('QVSERVED'));\nENDSEC;\nDATA;\n" +
      wall + "\nENDSEC;\nEND-ISO-10303-21;\n";
  for (row const& r : rows) {
    SCOPED_TRACE(r.variant);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_copies");
    fs::path const bad = scratch.path() / "a" / "quorvane_parse_schema_qvserved.so";
    fs::path const good = scratch.path() / "b" / "quorvane_parse_schema_qvserved.so";
    fs::create_directories(bad.parent_path());
    fs::create_directories(good.parent_path());
    fs::copy_file(built / (std::string(r.variant) + ".so"), bad);
    fs::copy_file(built / "schema_variant_served.so", good);
    std::optional<std::string> const text = in_child([&] {
      quorvane::test::root_log_capture const capture;
      quorvane::plugin::set_search_paths({bad.parent_path().native(), good.parent_path().native()});
      quorvane::load_schema_plugins(quorvane::schema_registry_instance());
      std::string out;
      for (int i = 0; i < 2; ++i) {
        quorvane::logger log;
        log.output_format(quorvane::logger::records);
        std::string bytes = step;
        quorvane::file model(bytes.data(), static_cast<int>(bytes.size()), log);
        std::ostringstream written;
        written << model;
        out += field(std::to_string(model.status)) +
               field(written.str().find(wall) != std::string::npos ? "written" : written.str());
        for (auto const& m : log.messages()) out += field(std::to_string(m.severity) + m.message);
        out += field("--");
      }
      for (auto const& m : quorvane::logger::root().messages()) {
        out += field(std::to_string(m.severity) + m.message);
      }
      out += field(held_by_loader(bad) ? "held" : "closed");
      return out;
    });
    ASSERT_TRUE(text);
    EXPECT_EQ(fields(*text),
              (std::vector<std::string>{
                  "0", "written",
                  warning(bad.native() + " is not a valid plugin: " + r.reason), "--", "0", "written",
                  "--",
                  note("Skipped schema QVSERVED of plugin " + good.native() + ": already bound by " +
                       bad.native()),
                  "held"}));
  }
}

// The parts of a hybrid kernel name resolved once are remembered by name. When the
// binding of such a part is later given over to a copy whose factory fails, the next
// construction of the hybrid name warns about that copy, gives it up and makes the part
// through the next copy on the search path.
TEST(plugin_copies, ARememberedHybridPartWhoseBindingFailsComesFromTheNextCopy) {
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  quorvane::test::temporary_directory const scratch("quorvane_plugin_copies");
  fs::path const good = scratch.path() / "quorvane_geometry_kernel_qva.so";
  fs::copy_file(built / "geometry_registries" / "policy" / "quorvane_geometry_kernel_qva.so", good);
  fs::path const failing =
      built / "geometry_registries" / "faults" / "quorvane_geometry_kernel_qva_factory_throws.so";
  quorvane::plugin::set_search_paths({scratch.path().native()});
  std::optional<std::string> const text = in_child([&] {
    quorvane::logger log;
    log.output_format(quorvane::logger::records);
    geom::impl::mapping_implementations().bind(
        "QVHYBRID", [](quorvane::file* m, geom::settings& s, quorvane::logger&) {
          return new quorvane::test::inert_mapping(m, s);
        });
    auto const model = empty_model("QVHYBRID", log);
    geom::settings s;
    auto const part_of = [&] {
      auto const made = geom::kernels::construct(model.get(), "hybrid-qva", s, log);
      auto const& hybrid = dynamic_cast<geom::kernels::hybrid_kernel const&>(*made);
      return std::string(hybrid.parts().front()->backend_id());
    };
    std::string out = field(part_of());
    quorvane::plugin::manager const m;
    quorvane::plugin::call_registration(geom::kernels::kernel_registry_instance(), m.load(failing),
                                        geom::kernels::kernel_plugin_registration_symbol());
    out += field(part_of());
    for (auto const& message : log.messages()) out += field(std::to_string(message.severity) + message.message);
    return out;
  });
  EXPECT_EQ(text, std::optional<std::string>(
                      field("qva") + field("qva") +
                      field(warning(failing.native() +
                                    " is not a valid plugin: the factory of qva failed: factory refused"))));
}

// A factory that fails on a road that cannot try another copy (a registry's `create`,
// which never loads, or a builtin, the host's own code) ends the call with a clear
// exception: never a null object handed on, never what the plugin threw (an int too).
// Each row runs in a child, so a crash fails the row.
TEST(plugin_bound_factories, EveryRegistryGivesAnObjectOrAClearException) {
  using make_function = std::function<bool(quorvane::logger&)>;
  struct row {
    char const* name;
    char const* fault;  // the plugin with this fault is bound by a load of every plugin
    make_function make;
    std::string message;  // "<path>" stands for the plugin file
  };
  auto const null_tree = [] { return static_cast<geom::tree*>(nullptr); };
  make_function const kernel_of_plugin = [](quorvane::logger& log) {
    geom::kernels::kernel_registry registry;
    geom::kernels::load_kernel_plugins(registry);
    geom::settings s;
    return registry.create("qva", nullptr, s, log) != nullptr;
  };
  make_function const tree_of_plugin = [](quorvane::logger&) {
    geom::trees::tree_registry registry;
    geom::trees::load_tree_plugins(registry);
    return registry.create("qva") != nullptr;
  };
  std::vector<row> const rows = {
      {"kernel plugin makes nothing", "geometry_kernel_qva_factory_null", kernel_of_plugin,
       "<path> is not a valid plugin: the factory of qva gave nothing"},
      {"kernel plugin throws an int", "geometry_kernel_qva_factory_throws_int", kernel_of_plugin,
       "<path> is not a valid plugin: the factory of qva failed: unknown exception"},
      {"tree plugin makes nothing", "geometry_tree_qva_factory_null", tree_of_plugin,
       "<path> is not a valid plugin: the factory of qva gave nothing"},
      {"tree plugin throws an int", "geometry_tree_qva_factory_throws_int", tree_of_plugin,
       "<path> is not a valid plugin: the factory of qva failed: unknown exception"},
      {"builtin mapping makes nothing", nullptr,
       [](quorvane::logger& log) {
         geom::impl::mapping_registry registry;
         registry.bind("QVNULL", [](quorvane::file*, geom::settings&, quorvane::logger&) {
           return static_cast<geom::abstract_mapping*>(nullptr);
         }, quorvane::plugin::module());
         geom::settings s;
         auto const model = empty_model("QVNULL", log);
         return std::unique_ptr<geom::abstract_mapping>(registry.construct(model.get(), s, log)) !=
                nullptr;
       },
       "the factory of qvnull gave nothing"},
      {"builtin kernel makes nothing", nullptr,
       [](quorvane::logger& log) {
         geom::kernels::kernel_registry registry;
         registry.bind({"QvNull", false},
                       [](quorvane::file*, geom::settings&, quorvane::logger&) {
                         return static_cast<geom::kernels::abstract_kernel*>(nullptr);
                       },
                       quorvane::plugin::module());
         geom::settings s;
         return registry.create("qvnull", nullptr, s, log) != nullptr;
       },
       "the factory of qvnull gave nothing"},
      {"builtin tree makes nothing", nullptr,
       [null_tree](quorvane::logger&) {
         geom::trees::tree_registry registry;
         registry.bind({"QvNull"}, null_tree, quorvane::plugin::module());
         return registry.create("qvnull") != nullptr;
       },
       "the factory of qvnull gave nothing"},
      {"builtin tree makes nothing, process-wide", nullptr,
       [null_tree](quorvane::logger&) {
         geom::trees::tree_registry_instance().bind({"QvNull"}, null_tree, quorvane::plugin::module());
         return geom::trees::construct("QVNULL") != nullptr;
       },
       "the factory of qvnull gave nothing"},
      {"builtin document serializer makes nothing", nullptr,
       [](quorvane::logger&) {
         ser::document_serializer_registry registry;
         ser::document_serializer_info info;
         info.extension = "qvnull";
         registry.bind(info, [](ser::document_serializer_context const&) {
           return std::shared_ptr<geom::serializer>();
         }, quorvane::plugin::module());
         return registry.create("QVNULL", {}) != nullptr;
       },
       "the factory of qvnull gave nothing"},
      {"builtin geometry serializer makes nothing", nullptr,
       [](quorvane::logger&) {
         ser::geometry_serializer_registry registry;
         ser::geometry_serializer_info info;
         info.name = "qvnull";
         registry.bind(info, [](ser::geometry_serializer_context const&) {
           return std::shared_ptr<geom::geometry_serializer>();
         }, {}, quorvane::plugin::module());
         return registry.create("QVNULL", {}) != nullptr;
       },
       "the factory of .qvnull gave nothing"},
  };
  struct reset {
    ~reset() { quorvane::plugin::clear_search_paths(); }
  } const reset_configuration;
  for (row const& r : rows) {
    SCOPED_TRACE(r.name);
    quorvane::test::temporary_directory const scratch("quorvane_plugin_bound");
    fs::path file;
    if (r.fault != nullptr) {
      std::string const fault = r.fault;
      std::string const stem = fault.substr(0, fault.find("_qva_") + 4);
      file = scratch.path() / ("quorvane_" + stem + ".so");
      fs::copy_file(built / "geometry_registries" / "faults" / ("quorvane_" + fault + ".so"), file);
    }
    quorvane::plugin::set_search_paths({scratch.path().native()});
    std::optional<std::string> const text = in_child([&] {
      quorvane::logger log;
      try {
        return std::string(r.make(log) ? "made" : "null");
      } catch (quorvane::exception const& e) {
        return std::string(e.what());
      }
    });
    EXPECT_EQ(text, std::optional<std::string>(replaced(r.message, "<path>", file.native())));
  }
}

// The copies of one working plugin's name as the policy on failed copies meets them, per
// host (the schema one of a name that no test of this program binds process-wide
// outside a child): the built variants ("working", one whose code fails on every call, on
// its first call only, on its second call only, while the environment tells it to or
// with another text from its second call on (factories only), one of another layout
// version), what the failure says, and how the host is asked. `ask` takes the road (load
// all or load one binds; a listing or a lookup alone binds nothing), then makes the
// object through the process-wide registry on the road that may load, and hands back its
// use, or sets `failure` to what the road threw. `retry` is what asks a failed copy
// again without a change of its file (the schemas' clear; nothing elsewhere). `bound` is
// what a note calls the binding ("kernel qva").
struct policy_host {
  char const* name;
  std::string bound;
  std::string file;
  std::map<std::string, fs::path> built_variants;
  std::string always, once;  // after "<path> is not a valid plugin: "
  std::string missing;
  unsigned roads;
  std::function<std::function<std::string()>(road, std::string& failure)> ask;
  std::function<void()> retry;
};

std::string road_name(road r) {
  return r == loads_all        ? "load all"
         : r == loads_all_once ? "load all once"
         : r == asks           ? "load one"
         : r == lists          ? "list, then search"
                               : "search";
}

// The geometry hosts' variants, below the test plugin directory.
std::map<std::string, fs::path> geometry_variants(std::string const& prefix) {
  fs::path const registries = built / "geometry_registries";
  std::string const faults = "quorvane_" + prefix + "qva_";
  return {{"working", registries / "policy" / ("quorvane_" + prefix + "qva.so")},
          {"always", registries / "faults" / (faults + "factory_throws.so")},
          {"fails_first", registries / "faults" / (faults + "fails_first.so")},
          {"fails_second", registries / "faults" / (faults + "fails_second.so")},
          {"refuses_when_told", registries / "faults" / (faults + "refuses_when_told.so")},
          {"refuses_counted", registries / "faults" / (faults + "refuses_counted.so")},
          {"other_layout", registries / "faults" / (faults + "other_layout.so")}};
}

// Runs `make` for a host's ask: its use, or the text of the quorvane::exception it threw.
std::function<std::string()> asked(std::function<std::function<std::string()>()> const& make,
                                   std::string& failure) {
  try {
    return make();
  } catch (quorvane::exception const& e) {
    failure = e.what();
    return nullptr;
  }
}

std::vector<policy_host> policy_hosts() {
  std::string const refused = "the factory of qva failed: factory refused";
  std::vector<policy_host> all;
  all.push_back(
      {"schema", "schema QVSERVED",
       "quorvane_parse_schema_qvserved.so",
       {{"working", built / "schema_variant_served.so"},
        {"always", built / "schema_variant_served_loader_throws_int.so"},
        {"fails_first", built / "schema_variant_served_loader_throws.so"},
        {"fails_second", built / "schema_variant_served_loader_throws_later.so"},
        {"other_layout", built / "schema_variant_other_layout.so"}},
       "the loader of QVSERVED failed: unknown exception",
       "the loader of QVSERVED failed: loader failed",
       "No schema named qvserved",
       loads_all | makes,
       [](road r, std::string& failure) {
         if (r == loads_all) quorvane::load_schema_plugins(quorvane::schema_registry_instance());
         return asked(
             [] {
               std::string const name = quorvane::schema_by_name("qvserved")->name();
               return std::function<std::string()>([name] { return name; });
             },
             failure);
       },
       [] { quorvane::clear_schemas(); }});
  all.push_back(
      {"mapping", "mapping qva", "quorvane_geometry_mapping_qva.so", geometry_variants("geometry_mapping_"),
       refused, refused, "No geometry mapping registered for qva", loads_all | asks | makes,
       [](road r, std::string& failure) {
         auto& registry = geom::impl::mapping_registry_instance();
         if (r == loads_all) geom::impl::load_mapping_plugins(registry);
         if (r == asks) geom::impl::load_mapping_plugin(registry, "qva");
         return asked(
             [&] {
               // The model's own messages stay off the root logger, which the test reads.
               auto const model_log = std::make_shared<quorvane::logger>();
               std::shared_ptr<quorvane::file> const model = empty_model("QVA", *model_log);
               geom::settings s;
               std::shared_ptr<geom::abstract_mapping> const made(
                   registry.construct(model.get(), s, quorvane::logger::root()));
               return std::function<std::string()>([model_log, model, made] {
                 return std::to_string(made->openings(express::base()).size()) + " openings";
               });
             },
             failure);
       },
       [] {}});
  // The kernel is cloned and destroyed at once: the use is the clone's, which no
  // registry sees.
  all.push_back(
      {"kernel", "kernel qva", "quorvane_geometry_kernel_qva.so", geometry_variants("geometry_kernel_"), refused,
       refused, "No geometry kernel registered for qva", loads_all | asks | makes,
       [](road r, std::string& failure) {
         auto& registry = geom::kernels::kernel_registry_instance();
         if (r == loads_all) geom::kernels::load_kernel_plugins(registry);
         if (r == asks) geom::kernels::load_kernel_plugin(registry, "qva");
         return asked(
             [] {
               geom::settings s;
               std::shared_ptr<geom::kernels::abstract_kernel> clone(
                   geom::kernels::construct(nullptr, "qva", s, quorvane::logger::root())
                       ->clone(quorvane::logger::root()));
               return std::function<std::string()>([clone] {
                 return std::string(clone->backend_id()) +
                        (clone->supports_boolean_operations() ? " with" : " without") + " booleans";
               });
             },
             failure);
       },
       [] {}});
  all.push_back(
      {"tree", "tree qva", "quorvane_geometry_tree_qva.so", geometry_variants("geometry_tree_"), refused,
       refused, "No geometry tree registered for qva", loads_all | asks | makes,
       [](road r, std::string& failure) {
         auto& registry = geom::trees::tree_registry_instance();
         if (r == loads_all) geom::trees::load_tree_plugins(registry);
         if (r == asks) geom::trees::load_tree_plugin(registry, "qva");
         return asked(
             [] {
               std::shared_ptr<geom::tree> const made = geom::trees::construct("qva");
               return std::function<std::string()>([made] { return made->backend_name(); });
             },
             failure);
       },
       [] {}});
  // The serializers' info is looked up once the serializer is made (a lookup first would
  // bind the copy it loads), and read in the use.
  all.push_back(
      {"document_serializer", "document serializer qva", "quorvane_document_qva.so", geometry_variants("document_"), refused,
       refused, "No document serializer registered for qva", loads_all | asks | makes | lists,
       [](road r, std::string& failure) {
         auto& registry = ser::document_serializer_registry_instance();
         if (r == loads_all) ser::load_document_serializer_plugins(registry);
         if (r == lists) registry.serializers();
         if (r == asks) ser::load_document_serializer_plugin(registry, "qva", "");
         return asked(
             [&] {
               auto const out = std::make_shared<std::ostringstream>();
               ser::document_serializer_context c;
               c.out = out.get();
               std::shared_ptr<geom::serializer> const made = registry.create("qva", c);
               ser::document_serializer_info const* const info = registry.find("qva", "");
               return std::function<std::string()>([info, out, made] {
                 made->finalize();
                 return info->label + ": " + out->str();
               });
             },
             failure);
       },
       [] {}});
  all.push_back(
      {"geometry_serializer", "geometry serializer .qva", "quorvane_geometry_qva.so", geometry_variants("geometry_"),
       "the factory of .qva failed: factory refused", "the factory of .qva failed: factory refused",
       "No geometry serializer registered for qva", loads_all | asks | makes | lists,
       [](road r, std::string& failure) {
         auto& registry = ser::geometry_serializer_registry_instance();
         if (r == loads_all) ser::load_geometry_serializer_plugins(registry);
         if (r == lists) registry.serializers();
         if (r == asks) ser::load_geometry_serializer_plugin(registry, "qva");
         return asked(
             [&] {
               auto const out = std::make_shared<std::ostringstream>();
               ser::geometry_serializer_context c;
               c.out = out.get();
               std::shared_ptr<geom::geometry_serializer> const made = registry.create("qva", c);
               ser::geometry_serializer_info const* const info = registry.find("qva");
               return std::function<std::string()>([info, out, made] {
                 made->finalize();
                 return info->label + ": " + out->str();
               });
             },
             failure);
       },
       [] {}});
  return all;
}

// Gives `file` another modification time, as a rebuild in place would.
void touch(fs::path const& file) {
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
}

// Puts a copy of `source` in the place of `target` by a rename, as an install does: the
// file at that path is then another file.
void replace_by(fs::path const& source, fs::path const& target) {
  fs::path const staged = target.parent_path() / ".staged";
  fs::copy_file(source, staged);
  fs::rename(staged, target);
}

// One step of a scenario, in the child: what to do before asking (nothing, retry,
// touch the copy in "a", replace it by the working build, put the working build in
// "b", or tell a factory to refuse this step's call).
enum class before { nothing, retry, touch, replace, put_working, refuse };

// What the child saw in one step: the use's answer (or the road's failure) and the root
// logger's records since the step before.
struct step_seen {
  std::string answer;
  std::vector<std::string> records;
};

// One case of the policy: which variant lies in "a" (searched first, and once more
// through a link to it where `linked`), whether the working plugin lies in "b" (always on
// the search list), the steps, and what each step must give per road and whether the
// host is the schema one, whose loaders are remembered per file and whose retry forgets
// the failures: "<made>" for the use of the object, "<missing>" for the host's text when
// nothing gives it, "<failed>" or "<failed once>" for the warning that names the copy in
// "a" (whose file may since have changed), "<layout>" for the one that refuses it for its
// layout version, "<noted>" for the note that leaves out the copy in "b" as bound by the
// one in "a". With `keep_uses`, the uses of every step are called after the last step.
// Hosts without the variant are not asked.
struct policy_case {
  char const* name;
  char const* variant;
  bool beside_working;
  bool linked;
  std::vector<before> steps;
  std::function<std::vector<step_seen>(road, bool schema)> expected;
  bool keep_uses = false;
};

std::vector<step_seen> run_policy(policy_host const& h, policy_case const& c, road r,
                                  fs::path const& a, fs::path const& b,
                                  std::vector<std::string> const& paths) {
  quorvane::test::root_log_capture const capture;
  quorvane::plugin::set_search_paths(paths);
  std::vector<step_seen> seen;
  std::vector<std::function<std::string()>> uses;
  for (before step_before : c.steps) {
    if (step_before == before::retry) h.retry();
    if (step_before == before::touch) touch(a);
    if (step_before == before::replace) replace_by(h.built_variants.at("working"), a);
    if (step_before == before::put_working) {
      fs::create_directories(b.parent_path());
      replace_by(h.built_variants.at("working"), b);
    }
    if (step_before == before::refuse) {
      ::setenv("QUORVANE_TEST_FACTORY_REFUSES", "1", 1);
    } else {
      ::unsetenv("QUORVANE_TEST_FACTORY_REFUSES");
    }
    // Loaded once: the later steps only ask.
    road const now = r != loads_all_once ? r : seen.empty() ? loads_all : makes;
    std::string failure;
    std::function<std::string()> use = h.ask(now, failure);
    step_seen step;
    if (use && c.keep_uses) {
      uses.push_back(use);
      step.answer = "<made>";
    } else {
      step.answer = use ? use() : failure;
    }
    for (auto const& m : quorvane::logger::root().messages()) {
      step.records.push_back(std::to_string(m.severity) + m.message);
    }
    quorvane::logger::root().clear();
    seen.push_back(step);
  }
  // The objects of the first steps are used, and destroyed, after the last step.
  for (std::size_t i = 0; i < uses.size(); ++i) {
    seen[i].answer = uses[i]();
    uses[i] = nullptr;
  }
  return seen;
}

class failed_copies : public ::testing::TestWithParam<policy_case> {
 protected:
  void TearDown() override { quorvane::plugin::clear_search_paths(); }
};

// Every host on every road it has, each in a child of its own (the registries are the
// process-wide ones, and a crash fails the case only).
TEST_P(failed_copies, OnePolicyOnEveryRegistryAndRoad) {
  policy_case const& c = GetParam();
  for (policy_host const& h : policy_hosts()) {
    if (h.built_variants.count(c.variant) == 0) continue;
    for (road r : {loads_all, loads_all_once, asks, makes, lists}) {
      if ((h.roads & (r == loads_all_once ? loads_all : r)) == 0) continue;
      SCOPED_TRACE(std::string(h.name) + ", " + road_name(r));
      quorvane::test::temporary_directory const scratch("quorvane_failed_copies");
      fs::path const a = scratch.path() / "a" / h.file;
      fs::path const b = scratch.path() / "b" / h.file;
      fs::create_directories(a.parent_path());
      fs::copy_file(h.built_variants.at(c.variant), a);
      std::vector<std::string> paths = {a.parent_path().native()};
      if (c.linked) {
        fs::create_directory_symlink(a.parent_path(), scratch.path() / "a_link");
        paths.push_back((scratch.path() / "a_link").native());
      }
      if (c.beside_working) {
        fs::create_directories(b.parent_path());
        fs::copy_file(h.built_variants.at("working"), b);
      }
      paths.push_back(b.parent_path().native());
      std::optional<std::string> const text = in_child([&] {
        std::string out;
        for (step_seen const& step : run_policy(h, c, r, a, b, paths)) {
          out += field(step.answer);
          for (std::string const& record : step.records) out += field(record);
          out += field("--");
        }
        return out;
      });
      if (!text) continue;
      // The expectations with the host's texts.
      std::string const invalid = a.native() + " is not a valid plugin: ";
      std::string made;
      {
        // What the working plugin's use gives, as the host's ask hands it on.
        std::map<std::string, std::string> const uses = {
            {"schema", "QVSERVED"},
            {"mapping", "0 openings"},
            {"kernel", "qva without booleans"},
            {"tree", "qva"},
            {"document_serializer", "QVA: document qva\n"},
            {"geometry_serializer", "QVA: geometry qva \n"}};
        made = uses.at(h.name);
      }
      std::string expected_text;
      for (step_seen const& step : c.expected(r, h.name == std::string("schema"))) {
        std::string answer = step.answer;
        answer = replaced(answer, "<made>", made);
        answer = replaced(answer, "<missing>", h.missing);
        expected_text += field(answer);
        for (std::string record : step.records) {
          record = replaced(record, "<failed>", warning(invalid + h.always));
          record = replaced(record, "<failed once>", warning(invalid + h.once));
          record = replaced(record, "<layout>",
                            warning(invalid + "Incompatible plugin ABI (plugin version 0.1, host "
                                              "version " QUORVANE_LAYOUT_VERSION ")"));
          record = replaced(record, "<noted>",
                            note("Skipped " + h.bound + " of plugin " + b.native() +
                                 ": already bound by " + a.native()));
          expected_text += field(record);
        }
        expected_text += field("--");
      }
      EXPECT_EQ(fields(*text), fields(expected_text));
    }
  }
}

// Whether load all ran before the ask of the first step, or of every step.
bool loads_first(road r) { return r == loads_all || r == loads_all_once; }

// Whether nothing is bound before the search of each step (a listing binds nothing).
bool searches(road r) { return r == makes || r == lists; }

std::vector<policy_case> const policy_cases = {
    // Passed over without a word while its file is the same; asked again, and warned
    // about once more, when its file changed (or the schemas' clear forgot the failure).
    {"FailingCopyIsPassedOverUntilItsFileChanges", "always", false, false,
     {before::nothing, before::nothing, before::retry, before::touch, before::nothing},
     [](road, bool schema) {
       return std::vector<step_seen>{{"<missing>", {"<failed>"}},
                                     {"<missing>", {}},
                                     {"<missing>", schema ? std::vector<std::string>{"<failed>"}
                                                          : std::vector<std::string>{}},
                                     {"<missing>", {"<failed>"}},
                                     {"<missing>", {}}};
     }},
    // The same beside a working copy, which serves the name from the first ask on. A
    // schema copy is given up; a factory's copy keeps its binding, and each later load of
    // all notes the working copy as left out again.
    {"FailingCopyFirstGivesWayToTheNext", "always", true, false,
     {before::nothing, before::nothing},
     [](road r, bool schema) {
       std::vector<std::string> first = {"<failed>"};
       if (loads_first(r)) first.insert(first.begin(), "<noted>");
       std::vector<std::string> second;
       if (r == loads_all && !schema) second.push_back("<noted>");
       return std::vector<step_seen>{{"<made>", first}, {"<made>", second}};
     }},
    // A broken copy that a working build is renamed over: where a search only met it, the
    // new file is loaded and serves.
    {"BrokenCopyReplacedByAWorkingBuildServes", "always", false, false,
     {before::nothing, before::nothing, before::replace},
     [](road r, bool) {
       std::vector<step_seen> steps = {{"<missing>", {"<failed>"}}, {"<missing>", {}}};
       // Where the broken copy was bound, its registry keeps its library loaded, and the
       // dynamic loader hands back what it holds for that path: it fails again, and is
       // warned about once for the change.
       steps.push_back(searches(r) ? step_seen{"<made>", {}} : step_seen{"<missing>", {"<failed>"}});
       return steps;
     }},
    // A copy whose code fails on its first call only. A schema copy is passed over as any
    // failed copy, and asked again after a change; a factory is asked again on the next
    // call. Either works where its registry kept its library loaded since it bound it, and
    // fails again where a search met it alone (it is loaded afresh).
    {"CopyThatFailsOnceIsAskedAgain", "fails_first", false, false,
     {before::nothing, before::nothing, before::touch, before::retry},
     [](road r, bool schema) {
       std::vector<step_seen> steps = {{"<missing>", {"<failed once>"}}};
       if (searches(r)) {
         steps.push_back({"<missing>", {}});
         steps.push_back({"<missing>", {"<failed once>"}});
         steps.push_back({"<missing>", schema ? std::vector<std::string>{"<failed once>"}
                                              : std::vector<std::string>{}});
       } else {
         steps.push_back(schema ? step_seen{"<missing>", {}} : step_seen{"<made>", {}});
         steps.push_back({"<made>", {}});
         steps.push_back({"<made>", {}});
       }
       return steps;
     }},
    // A factory that refuses the calls it is told to refuse, and makes the object on the
    // others, on every road: a refusal fails its call only, and is warned about once.
    {"FactoryThatRefusesOneCallServesTheNext", "refuses_when_told", false, false,
     {before::refuse, before::nothing, before::nothing, before::refuse, before::nothing},
     [](road, bool) {
       return std::vector<step_seen>{{"<missing>", {"<failed>"}},
                                     {"<made>", {}},
                                     {"<made>", {}},
                                     {"<missing>", {}},
                                     {"<made>", {}}};
     }},
    // A factory that refuses every call with another text from its second call on, as a
    // count or an address in it would make it: warned about once, as the same refusal.
    {"RefusalWithAnotherTextEachCallIsWarnedAboutOnce", "refuses_counted", false, false,
     {before::nothing, before::nothing, before::nothing},
     [](road, bool) {
       return std::vector<step_seen>{
           {"<missing>", {"<failed>"}}, {"<missing>", {}}, {"<missing>", {}}};
     }},
    // A failed copy leaves the name to a working copy put in another search directory
    // later, on every road, also where nothing loads all again.
    {"WorkingCopyPutInAnotherDirectoryLaterServes", "always", false, false,
     {before::nothing, before::put_working, before::nothing},
     [](road r, bool schema) {
       std::vector<std::string> later;
       if (r == loads_all && !schema) later.push_back("<noted>");
       return std::vector<step_seen>{
           {"<missing>", {"<failed>"}}, {"<made>", later}, {"<made>", later}};
     }},
    // A file refused for its layout version is warned about once per change of it, on
    // every road, as a copy that failed is.
    {"FileOfAnotherLayoutIsWarnedAboutOncePerChange", "other_layout", false, false,
     {before::nothing, before::nothing, before::nothing, before::touch, before::nothing},
     [](road, bool) {
       return std::vector<step_seen>{{"<missing>", {"<layout>"}},
                                     {"<missing>", {}},
                                     {"<missing>", {}},
                                     {"<missing>", {"<layout>"}},
                                     {"<missing>", {}}};
     }},
    // One file in a directory that is searched twice, through a link to it: loaded and
    // warned about once.
    {"FileOnTwoPathsIsWarnedAboutOnce", "always", false, true,
     {before::nothing, before::nothing},
     [](road, bool) {
       return std::vector<step_seen>{{"<missing>", {"<failed>"}}, {"<missing>", {}}};
     }},
    {"FileOnTwoPathsBesideAWorkingCopy", "always", true, true,
     {before::nothing},
     [](road r, bool) {
       std::vector<std::string> first = {"<failed>"};
       if (loads_first(r)) first.insert(first.begin(), "<noted>");
       return std::vector<step_seen>{{"<made>", first}};
     }},
    // The copy bound first works once, then fails: what it made (a kernel's clone, a
    // serializer's info) is used and destroyed after the copy failed.
    {"WhatAGivenUpCopyMadeOutlivesIt", "fails_second", true, false,
     {before::nothing, before::retry},
     [](road r, bool) {
       std::vector<std::string> first;
       std::vector<std::string> second = {"<failed once>"};
       if (loads_first(r)) first.push_back("<noted>");
       if (r == loads_all) second.insert(second.begin(), "<noted>");
       return std::vector<step_seen>{{"<made>", first}, {"<made>", second}};
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(policy, failed_copies, ::testing::ValuesIn(policy_cases),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
