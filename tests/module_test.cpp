// The module's shared object (exports, load-time code, method table), its
// list handler as the host calls it, and the host library's response object.
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_writer.h"
#include "kelp/webapi.h"
#include "tests/support/fixture.h"
#include "tests/support/json.h"
#include "tests/support/run_command.h"

// The row layout the host relies on: four fields in order, each one word on a
// 32-bit target, so a row is 16 bytes there.
static_assert(offsetof(KELP::APIMethodEntry, apiName) == 0, "apiName comes first");
static_assert(offsetof(KELP::APIMethodEntry, version) == sizeof(void*), "version follows apiName");
// The offsets are given in pointer widths, so the same checks serve both word sizes: with 8-byte
// pointers methodName must sit at 16 and handler at 24, whatever padding follows version.
static_assert(offsetof(KELP::APIMethodEntry, methodName) == 2 * sizeof(void*),
              "methodName follows version");
static_assert(offsetof(KELP::APIMethodEntry, handler) == 3 * sizeof(void*),
              "handler follows methodName");
static_assert(sizeof(KELP::APIMethodEntry) == 4 * sizeof(void*), "a row has no tail padding");
// Where pointers are not 4 bytes wide the first half is already true, so this line constrains
// 32-bit builds alone.
static_assert(sizeof(void*) != 4 || sizeof(KELP::APIMethodEntry) == 16,
              "a row is four consecutive 32-bit words on a 32-bit target");

namespace {

// What the interposed SetSuccess below saw, and whether it is to throw.
struct SetSuccessProbe {
  bool armed = false;
  int calls = 0;
  // Kept for comparing addresses only; it dangles once the test's response is gone, so it must not
  // be dereferenced.
  const KELP::APIResponse* target = nullptr;
  // A copy of the latest call's argument, overwritten by the next call, so it stays readable after
  // the caller's value has been destroyed.
  Json::Value data;
};

// The function-local static is built on first use, so the interposed SetSuccess and the tests
// share one probe whatever the order of static initialization.
SetSuccessProbe& probe() {
  static SetSuccessProbe instance;
  return instance;
}

// Resets the probe for one test and disarms it again on the way out.
class ProbeScope {
 public:
  explicit ProbeScope(bool armed = false) {
    // The reset comes before arming, because assigning a fresh probe also clears the armed flag.
    probe() = SetSuccessProbe{};
    probe().armed = armed;
  }
  // Only the flag is cleared here; the recorded calls and data stay until the next scope resets
  // them.
  ~ProbeScope() { probe().armed = false; }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;
};

// A type of its own lets EXPECT_THROW tell the deliberate throw from any other failure, such as
// the logic_error for a missing library function.
class SetSuccessRefused : public std::runtime_error {
 public:
  SetSuccessRefused() : std::runtime_error("SetSuccess refused by the test") {}
};

using SetSuccessFunction = void (*)(KELP::APIResponse*, const Json::Value&);

// RTLD_NEXT starts the search after the object holding this code; an ordinary lookup could return
// the interposer below and recurse without end. The mangled name is needed because dlsym knows
// nothing of C++ overloads. The result, null included, is looked up once and kept.
SetSuccessFunction librarySetSuccess() {
  static const SetSuccessFunction function = reinterpret_cast<SetSuccessFunction>(
      dlsym(RTLD_NEXT, "_ZN4KELP11APIResponse10SetSuccessERKN4Json5ValueE"));
  return function;
}

}  // namespace

// Interposes the library's SetSuccess for the whole test executable, the
// dlopen'ed module included: records each call, throws when armed, and else
// hands the call on to libwebapi-VOX5.
void KELP::APIResponse::SetSuccess(const Json::Value& data) {
  SetSuccessProbe& p = probe();
  ++p.calls;
  p.target = this;
  p.data = data;
  // Recording comes before the throw, so an armed test can still inspect the data, and the throw
  // comes before forwarding, so the library's response stays untouched.
  if (p.armed) throw SetSuccessRefused();
  const SetSuccessFunction next = librarySetSuccess();
  if (next == nullptr) throw std::logic_error("libwebapi-VOX5 has no SetSuccess");
  // The member function is called through a plain function pointer, so the object goes in
  // explicitly as the first argument.
  next(this, data);
}

namespace {

struct DynamicSymbol {
  char type = '?';
  uint64_t size = 0;
};

// The dynamic symbols that `path` defines, by name, from nm -D -S.
std::map<std::string, DynamicSymbol> definedDynamicSymbols(const std::string& path) {
  const CommandResult nm = runCommand({"nm", "-D", "-S", "--defined-only", path});
  // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value;
  // parsing goes on with whatever nm printed.
  EXPECT_EQ(nm.status, 0) << "nm failed on " << path << ": " << nm.err;
  std::map<std::string, DynamicSymbol> symbols;
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part)
      parts.push_back(part);
    // "address size type name", or "address type name" for an unsized one.
    if (parts.size() == 4) {
      // The size is hexadecimal: with 8-byte pointers a two-row table is listed as 40, which
      // becomes 64.
      symbols[parts[3]] = DynamicSymbol{parts[2][0], std::stoull(parts[1], nullptr, 16)};
    } else if (parts.size() == 3) {
      symbols[parts[2]] = DynamicSymbol{parts[1][0], 0};
    } else if (!parts.empty()) {
      ADD_FAILURE() << "unexpected nm line: " << line;
    }
  }
  return symbols;
}

// Section name -> size in bytes, from readelf -S.
std::map<std::string, uint64_t> sectionSizes(const std::string& path) {
  const CommandResult readelf = runCommand({"readelf", "-S", "-W", path});
  EXPECT_EQ(readelf.status, 0) << "readelf failed on " << path << ": " << readelf.err;
  std::map<std::string, uint64_t> sizes;
  std::istringstream lines(readelf.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "  [NN] name type address offset size ..."
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // Cutting after the bracket matters because readelf pads small indexes, as in "[ 1]", and the
    // inner space would otherwise count as a field break and shift every column.
    std::istringstream fields(line.substr(close + 1));
    std::string name;
    std::string type;
    std::string address;
    std::string offset;
    std::string size;
    if (!(fields >> name >> type >> address >> offset >> size)) continue;
    // This drops the column heading "[Nr] Name ..." and the nameless first section, whose type
    // lands in name. It must precede the conversion below, as std::stoull throws on the heading's
    // word "Size".
    if (name.empty() || name[0] != '.') continue;
    sizes[name] = std::stoull(size, nullptr, 16);
  }
  return sizes;
}

// An absent section counts as size 0, so two objects that both lack it compare equal.
uint64_t sizeOf(const std::map<std::string, uint64_t>& sizes, const std::string& name) {
  const auto found = sizes.find(name);
  return found == sizes.end() ? 0 : found->second;
}

// The module, dlopen'ed as the host opens it.
class LoadedModule {
 public:
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call. RTLD_LOCAL keeps the
  // module's exports out of global lookup, so they are reached through the handle. On failure the
  // handle is null and callers report dlerror().
  LoadedModule() : handle_(dlopen(KELP_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  // Pointers obtained from the module, its table and handlers included, may be used only while
  // this object lives.
  ~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  void* handle() const { return handle_; }

  // The module's GetAPITable, or null.
  using GetAPITableFunction = const KELP::APIMethodEntry* (*)();
  GetAPITableFunction getAPITable() const {
    return handle_ == nullptr
               ? nullptr
               : reinterpret_cast<GetAPITableFunction>(dlsym(handle_, "GetAPITable"));
  }

 private:
  void* handle_;
};

TEST(ModuleObject, ExportsExactlyTheTableItsAccessorAndGetProcess) {
  const std::map<std::string, DynamicSymbol> symbols = definedDynamicSymbols(KELP_MODULE_PATH);
  std::set<std::string> names;
  for (const auto& symbol : symbols)
    names.insert(symbol.first);
  // Comparing whole sets makes an extra export fail as surely as a missing one.
  EXPECT_EQ(names,
            (std::set<std::string>{"GetAPITable", "gTable", "_Z10GetProcessRN4Json5ValueE"}));

  ASSERT_EQ(symbols.count("GetAPITable"), 1u);
  EXPECT_EQ(symbols.at("GetAPITable").type, 'T');
  ASSERT_EQ(symbols.count("_Z10GetProcessRN4Json5ValueE"), 1u);
  EXPECT_EQ(symbols.at("_Z10GetProcessRN4Json5ValueE").type, 'T');
  // gTable is data of exactly two rows.
  ASSERT_EQ(symbols.count("gTable"), 1u);
  EXPECT_NE(symbols.at("gTable").type, 'T');
  EXPECT_EQ(symbols.at("gTable").size, 2 * sizeof(KELP::APIMethodEntry));
}

TEST(ModuleObject, RunsNoCodeOfItsOwnWhenLoadedOrUnloaded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer registers the module's instrumented globals from load-time
  // code of its own, which an empty object does not get.
  GTEST_SKIP() << "the sanitizer adds load-time code to the module";
#endif
  // The baseline is an empty shared object rather than zero, because the toolchain's own start-up
  // files can fill these sections too.
  const std::map<std::string, uint64_t> module = sectionSizes(KELP_MODULE_PATH);
  const std::map<std::string, uint64_t> empty = sectionSizes(KELP_EMPTY_SO_PATH);
  // Both were read: each has a dynamic symbol table.
  ASSERT_GT(sizeOf(module, ".dynsym"), 0u);
  // Without these two checks a failed readelf would leave both maps empty, and every comparison
  // below would pass as 0 against 0.
  ASSERT_GT(sizeOf(empty, ".dynsym"), 0u);
  for (const char* section : {".init_array", ".fini_array", ".ctors", ".dtors"}) {
    EXPECT_EQ(sizeOf(module, section), sizeOf(empty, section))
        << section << ": the module adds load-time code beyond what the toolchain puts there";
  }
}

TEST(ModuleTable, HoldsTheListRowThenTheEndRow) {
  const LoadedModule module;
  ASSERT_NE(module.handle(), nullptr) << dlerror();
  const LoadedModule::GetAPITableFunction getAPITable = module.getAPITable();
  ASSERT_NE(getAPITable, nullptr);

  const KELP::APIMethodEntry* table = getAPITable();
  ASSERT_NE(table, nullptr);
  // Repeated calls must give the same address: the accessor hands out one fixed table, which the
  // next check ties to the exported gTable.
  EXPECT_EQ(getAPITable(), table);
  EXPECT_EQ(static_cast<const void*>(table), dlsym(module.handle(), "gTable"));

  ASSERT_NE(table[0].apiName, nullptr);
  EXPECT_STREQ(table[0].apiName, "KELP.Core.System.Process");
  EXPECT_EQ(table[0].version, 1);
  ASSERT_NE(table[0].methodName, nullptr);
  EXPECT_STREQ(table[0].methodName, "list");
  EXPECT_NE(table[0].handler, nullptr);

  EXPECT_EQ(table[1].apiName, nullptr);
  EXPECT_EQ(table[1].version, 0);
  EXPECT_EQ(table[1].methodName, nullptr);
  EXPECT_EQ(table[1].handler, nullptr);
}

// The handler of the module's list row, called as a host calls it.
class ListHandlerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can call handler_
  // without checking it for null.
  void SetUp() override {
    ASSERT_NE(module_.handle(), nullptr) << dlerror();
    const LoadedModule::GetAPITableFunction getAPITable = module_.getAPITable();
    ASSERT_NE(getAPITable, nullptr);
    handler_ = getAPITable()[0].handler;
    ASSERT_NE(handler_, nullptr);
  }

  // Owns the mapping that handler_ points into; each test gets a fresh fixture object and so opens
  // the module anew.
  LoadedModule module_;
  KELP::APIHandler handler_ = nullptr;
};

// A multiset ignores the order of the rows but still exposes a pid listed twice.
std::multiset<int> pidsOf(const Json::Value& process) {
  std::multiset<int> pids;
  for (const Json::Value& item : process)
    pids.insert(item["pid"].asInt());
  return pids;
}

struct HandlerCase {
  const char* name;
  std::function<void(Fixture&)> build;
  std::multiset<int> pids;
};

void twoTasks(Fixture& fx) {
  fx.cpu("cpu  100 0 50 800 0 0 0 0 0 0\n");
  fx.task(812).stat(statLine(812, "daemon", 'S', 10, 5)).statm("812 156 98 0 0 0 0\n");
  fx.task(813, 812).stat(statLine(813, "worker", 'S', 1, 1)).statm("812 156 98 0 0 0 0\n");
  // The callback holds fx by reference, so it must run while the fixture exists. It raises the sum
  // of the cpu fields from 950 to 1160, a difference of 210.
  fx.between([&fx] { fx.cpu("cpu  200 0 60 900 0 0 0 0 0 0\n"); });
}

// The last two cases expect an empty array inside a success, not an error, when the cpu line or
// the whole proc tree is absent.
const HandlerCase kHandlerCases[] = {
    {"TwoTasks", twoTasks, {812, 813}},
    {"NoProcStat",
     [](Fixture& fx) { fx.task(812).stat(statLine(812, "daemon", 'S', 10, 5)).statm("1 1 1\n"); },
     {}},
    {"NoProc", [](Fixture& fx) { fx.cpu("cpu  100 0 50 800 0 0 0 0\n").removeProc(); }, {}},
};

TEST_F(ListHandlerTest, HandsOneSuccessWhoseOnlyMemberIsTheProcessArray) {
  for (const HandlerCase& c : kHandlerCases) {
    for (const bool nullRequest : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (nullRequest ? ", null request" : ", with a request"));
      Fixture fx;
      c.build(fx);
      // A new scope on each pass resets the count, so exactly one call can be demanded every time.
      const ProbeScope scope;
      Json::Value params;
      params["unused"] = "ignored";
      KELP::APIRequest request(params);
      KELP::APIResponse response;

      handler_(nullRequest ? nullptr : &request, &response);

      EXPECT_EQ(probe().calls, 1);
      EXPECT_EQ(probe().target, &response);
      // The library keeps this count itself, so it reaches 1 only if the interposer really
      // forwarded the call.
      EXPECT_EQ(response.SuccessCount(), 1);
      EXPECT_TRUE(response.IsSuccess());
      const Json::Value& data = response.Data();
      ASSERT_TRUE(data.isObject());
      EXPECT_EQ(data.getMemberNames(), std::vector<std::string>{"process"});
      ASSERT_TRUE(data["process"].isArray());
      EXPECT_EQ(pidsOf(data["process"]), c.pids);
      EXPECT_EQ(data, probe().data);
    }
  }
}

TEST_F(ListHandlerTest, LetsAnExceptionFromSetSuccessReachTheCaller) {
  Fixture fx;
  twoTasks(fx);
  const ProbeScope scope(/*armed=*/true);
  KELP::APIResponse response;

  EXPECT_THROW(handler_(nullptr, &response), SetSuccessRefused);

  // It was thrown by SetSuccess, after GetProcess had filled the value.
  EXPECT_EQ(probe().calls, 1);
  EXPECT_EQ(pidsOf(probe().data["process"]), (std::multiset<int>{812, 813}));
  EXPECT_FALSE(response.IsSuccess());
  // The armed probe threw before forwarding, so the library never counted a success.
  EXPECT_EQ(response.SuccessCount(), 0);
}

struct EnvelopeCase {
  const char* name;
  std::function<void(KELP::APIResponse&)> steps;
  const char* envelope;
  int successCount;
};

const EnvelopeCase kEnvelopeCases[] = {
    {"Nothing", [](KELP::APIResponse&) {}, R"({"success": false, "error": {"code": 100}})", 0},
    {"Success",
     [](KELP::APIResponse& r) {
       Json::Value data;
       data["process"].append(7);
       r.SetSuccess(data);
       // If the response shared storage with data, the envelope would show [7, 8] instead of [7].
       data["process"].append(8);  // the response keeps what it was given
       data["other"] = 1;
     },
     R"({"success": true, "data": {"process": [7]}})", 1},
    {"SuccessWithNull", [](KELP::APIResponse& r) { r.SetSuccess(Json::Value()); },
     R"({"success": true, "data": null})", 1},
    {"Error", [](KELP::APIResponse& r) { r.SetError(KELP::kErrorNoSuchMethod); },
     R"({"success": false, "error": {"code": 103}})", 0},
    {"ErrorAfterSuccess",
     [](KELP::APIResponse& r) {
       r.SetSuccess(Json::Value(1));
       // The error replaces the envelope but does not take back the count, which therefore stays
       // at 1.
       r.SetError(KELP::kErrorVersionNotSupported);
     },
     R"({"success": false, "error": {"code": 104}})", 1},
    {"SuccessTwice",
     [](KELP::APIResponse& r) {
       r.SetSuccess(Json::Value(1));
       r.SetSuccess(Json::Value(2));
     },
     R"({"success": true, "data": 2})", 2},
};

TEST(APIResponse, BuildsTheEnvelopeFromWhatItWasLastGiven) {
  for (const EnvelopeCase& c : kEnvelopeCases) {
    SCOPED_TRACE(c.name);
    const ProbeScope scope;
    KELP::APIResponse response;
    c.steps(response);
    // Both sides are parsed first, so spacing and member order in the text do not matter.
    EXPECT_EQ(parseJson(kelp_call::EnvelopeJson(response)), parseJson(c.envelope));
    EXPECT_EQ(response.SuccessCount(), c.successCount);
  }
}

}  // namespace
