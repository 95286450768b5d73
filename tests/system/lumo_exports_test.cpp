#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api_support.h"
#include "child_process.h"
#include "corvane/corvane.h"
#include "lumo_mapping.h"

namespace corvane::test {
namespace {

const char* const kMapping =
    "CONFIG,IN_action,IN_page,OUT_event.type,OUT_event.subtype,OUT_event.workflow\n"
    ",click-(.*),(?<area>[a-z]+)/.*,click,$1,$+{area}\n"
    "missing-key-action=skip,view,(.*),view,$1,$+{app}\n";

const char* const kClick = R"({"action":"click-save","page":"editor/toolbar","app":"notes"})";
const char* const kClickConverted =
    R"({"app":"notes","event.type":"click","event.subtype":"save","event.workflow":"editor"})";

// The export's result, and the converted event or "untouched" when it handed nothing out.
using Conversion = std::pair<int, std::string>;

// A configuration of its own, whose data folder goes when the test ends.
class LumoConfiguration {
public:
    LumoConfiguration() { useProcessHome(); }
    ~LumoConfiguration() {
        std::error_code ignored;
        std::filesystem::remove_all(dataRoot() / guid_, ignored);
        std::filesystem::remove_all(files_, ignored);
    }

    const char* guid() const { return guid_.c_str(); }
    std::filesystem::path file(const std::string& name) const { return files_ / name; }

    Conversion convert(const char* input) const {
        char* output = nullptr;
        const int result = corvane_lumoToIngestSDM(guid(), input, &output);
        if (output == nullptr) return {result, "untouched"};
        std::string text = output;
        corvane_release(output);
        return {result, text};
    }

private:
    std::string guid_ = freshGuid();
    std::filesystem::path files_ = std::filesystem::temp_directory_path() / ("corvane-lumo-" + guid_);
};

TEST(LumoExports, ConvertThroughTheMappingReadAtTheFirstConversion) {
    LumoConfiguration config;
    EXPECT_EQ(config.convert(kClick), Conversion(CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE, "untouched"));

    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    EXPECT_EQ(config.convert(kClick), Conversion(0, kClickConverted));
    EXPECT_EQ(config.convert(R"({"other":"x"})"), Conversion(CORVANE_ERROR_LUMO_NO_RULE_MATCHED, "{}"));
    EXPECT_EQ(config.convert("[1]"), Conversion(CORVANE_ERROR_INVALID_JSON, "untouched"));

    // The new file is for the next process; this one keeps the mapping it read.
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), "CONFIG,IN_action,OUT_event.type\n,(.*),renamed\n"), 0);
    EXPECT_EQ(config.convert(kClick), Conversion(0, kClickConverted));

    LumoConfiguration other;
    ASSERT_EQ(corvane_setLumoMapping(other.guid(), "CONFIG,IN_action,OUT_event.type\n,(.*),renamed\n"), 0);
    EXPECT_EQ(other.convert(R"({"action":"a"})"), Conversion(0, R"({"event.type":"renamed"})"));
}

TEST(LumoExports, ConvertACsvFile) {
    LumoConfiguration config;
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    std::filesystem::create_directories(config.file(""));
    const std::filesystem::path input = config.file("in.csv");
    const std::filesystem::path output = config.file("out.csv");
    std::ofstream(input, std::ios::binary) << "action,page,app\nclick-save,editor/toolbar,notes\n";

    EXPECT_EQ(corvane_lumoBatchToIngestSDM(config.guid(), input.string().c_str(), output.string().c_str()), 0);
    std::ifstream written(output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(written), {}};
    EXPECT_NE(text.find("editor"), std::string::npos) << text;
    EXPECT_NE(text.find("save"), std::string::npos) << text;

    const std::string missing = config.file("missing.csv").string();
    EXPECT_EQ(corvane_lumoBatchToIngestSDM(config.guid(), missing.c_str(), output.string().c_str()),
              CORVANE_ERROR_INVALID_ARGUMENT);
}

TEST(LumoExports, AFolderWhereAFileBelongsIsAFileThatCannotBeRead) {
    LumoConfiguration config;
    LogRecorder log;
    // The reader's failure, logged by the module that read the file.
    const auto logged = [&log](const std::string& module) {
        for (const auto& message : log.messages(module)) {
            if (message.starts_with("code: 1 CSVParser: failed to open ")) return true;
        }
        return false;
    };
    const auto mapping = dataRoot() / config.guid() / "lumo.csv";
    std::filesystem::create_directories(mapping);
    EXPECT_EQ(config.convert(kClick), Conversion(CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE, "untouched"));
    EXPECT_TRUE(logged("mapping"));
    // A folder is no file that another program holds for a moment: the write gives up at once.
    const auto writing = std::chrono::steady_clock::now();
    EXPECT_EQ(corvane_setLumoMapping(config.guid(), kMapping), CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE);
    EXPECT_LT(std::chrono::steady_clock::now() - writing, std::chrono::milliseconds(500));

    std::filesystem::remove(mapping);
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    const auto input = config.file("in.csv");
    std::filesystem::create_directories(input);
    log.clear();
    EXPECT_EQ(
        corvane_lumoBatchToIngestSDM(config.guid(), input.string().c_str(), config.file("out.csv").string().c_str()),
        CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE);
    EXPECT_TRUE(logged("event.transformer"));
}

#ifndef _WIN32
// The result of `call`, or nothing when it was still waiting after a while for the other end of the pipe `fifo`; it
// is then given one that goes at once, so that the call ends.
std::optional<int> resultWithoutWaiting(const std::filesystem::path& fifo, const std::function<int()>& call,
                                        std::chrono::seconds patience = std::chrono::seconds(5)) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(patience) == std::future_status::ready) return result.get();
    // Both ends at once, so that a reader or a writer goes on; a writer then writes to a pipe with no reader.
    std::signal(SIGPIPE, SIG_IGN);
    const int ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (ends >= 0) ::close(ends);
    result.wait();
    return std::nullopt;
}

// A path that is no regular file is a file that cannot be read, answered at once: a pipe would hold the call
// until some program wrote to it, and a device has no end or no content. Pipes and devices in the file system are
// the POSIX platforms' own; the folder of the test above is the case that both targets share.
TEST(LumoExports, APathThatIsNoRegularFileIsAFileThatCannotBeRead) {
    LumoConfiguration config;
    const auto mapping = dataRoot() / config.guid() / "lumo.csv";
    std::filesystem::create_directories(mapping.parent_path());
    ASSERT_EQ(::mkfifo(mapping.c_str(), S_IRUSR | S_IWUSR), 0);
    EXPECT_EQ(resultWithoutWaiting(mapping, [&] { return config.convert(kClick).first; }),
              CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE);
    std::filesystem::remove(mapping);
    std::filesystem::create_symlink("/dev/null", mapping);
    EXPECT_EQ(config.convert(kClick).first, CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE);
    std::filesystem::remove(mapping);

    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    std::filesystem::create_directories(config.file(""));
    const auto fifo = config.file("in.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR), 0);
    const auto output = config.file("out.csv").string();
    for (const std::filesystem::path& input : {fifo, std::filesystem::path("/dev/null")}) {
        EXPECT_EQ(resultWithoutWaiting(
                      fifo, [&] { return corvane_lumoBatchToIngestSDM(config.guid(), input.c_str(), output.c_str()); }),
                  CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE)
            << input;
    }
    EXPECT_FALSE(std::filesystem::exists(output));

    // Nor is the report written anywhere but to a file.
    std::filesystem::remove(fifo);
    std::ofstream(fifo, std::ios::binary) << "action\nclick-save\n";
    const auto outFifo = config.file("out.fifo");
    ASSERT_EQ(::mkfifo(outFifo.c_str(), S_IRUSR | S_IWUSR), 0);
    EXPECT_EQ(resultWithoutWaiting(
                  outFifo, [&] { return corvane_lumoBatchToIngestSDM(config.guid(), fifo.c_str(), outFifo.c_str()); }),
              CORVANE_ERROR_INVALID_ARGUMENT);
}

// The output is checked as the file that was opened, not as what its path named a moment before: a pipe that
// takes the place of a file between a look and the open is refused as well, and no call waits for a reader.
TEST(LumoExports, APipeSwappedInAtTheOutputPathIsRefusedToo) {
    using namespace std::chrono_literals;
    LumoConfiguration config;
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    std::filesystem::create_directories(config.file(""));
    const auto input = config.file("in.csv");
    std::ofstream(input, std::ios::binary) << "action\nclick-save\n";
    const auto output = config.file("out.csv");
    // The pipe keeps a second name, through which a call that waits for a reader is given one.
    const auto fifo = config.file("pipe");
    const auto fifoLink = config.file("pipe-link");
    const auto plain = config.file("plain");
    ASSERT_EQ(::mkfifo(fifo.c_str(), S_IRUSR | S_IWUSR), 0);

    std::atomic<bool> done{false};
    std::jthread swapper([&] {
        while (!done.load()) {
            ::link(fifo.c_str(), fifoLink.c_str());
            ::rename(fifoLink.c_str(), output.c_str());
            std::ofstream(plain, std::ios::binary) << "x";
            ::rename(plain.c_str(), output.c_str());
        }
    });
    int waited = 0;
    std::set<int> results;
    for (int call = 0; call < 2000 && waited == 0; ++call) {
        const auto result = resultWithoutWaiting(
            fifo, [&] { return corvane_lumoBatchToIngestSDM(config.guid(), input.c_str(), output.c_str()); }, 2s);
        if (result) {
            results.insert(*result);
        } else {
            ++waited;
        }
    }
    done = true;
    EXPECT_EQ(waited, 0);
    EXPECT_TRUE(results.contains(CORVANE_ERROR_NONE));
    EXPECT_TRUE(results.contains(CORVANE_ERROR_INVALID_ARGUMENT));
}
#endif

// The file's text without the carriage returns that Windows writes, or nothing when it did not open. It is read
// as the library reads it: on Windows, the open lets others delete or replace the file.
std::optional<std::string> readText(const std::filesystem::path& path) {
    std::string text;
#ifdef _WIN32
    const HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    char buffer[64 * 1024];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0) && read > 0) text.append(buffer, read);
    ::CloseHandle(file);
    if (!ok) return std::nullopt;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
#endif
    std::erase(text, '\r');
    return text;
}

// What the library hands out is UTF-8, as what it takes must be: a mapping that is not is refused when it is set
// or read, and a conversion whose result would cut a character in two fails rather than hand out half of it.
TEST(LumoExports, HandsOutNothingThatIsNotUtf8) {
    LumoConfiguration config;
    for (const char* mapping : {"CONFIG,IN_a,OUT_b\xFF\n,(.*),x\n", "CONFIG,IN_a,OUT_b\n,(.*),x\xC3\n"}) {
        EXPECT_EQ(corvane_setLumoMapping(config.guid(), mapping), CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT) << mapping;
    }
    EXPECT_FALSE(std::filesystem::exists(dataRoot() / config.guid() / "lumo.csv"));
    LumoConfiguration placed;
    std::filesystem::create_directories(dataRoot() / placed.guid());
    std::ofstream(dataRoot() / placed.guid() / "lumo.csv", std::ios::binary) << "CONFIG,IN_a,OUT_b\n,(.*),x\xFF\n";
    EXPECT_EQ(placed.convert(R"({"a":"1"})"), Conversion(CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT, "untouched"));

    // The first byte of a character of two.
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), "CONFIG,IN_e,OUT_f\n,(.).*,$1\n"), 0);
    EXPECT_EQ(config.convert(R"({"e":"ete"})"), Conversion(0, R"({"f":"e"})"));
    EXPECT_EQ(config.convert("{\"e\":\"\xC3\xA9t\xC3\xA9\"}"),
              Conversion(CORVANE_ERROR_INVALID_EVENT_FORMAT, "untouched"));

    std::filesystem::create_directories(config.file(""));
    const auto input = config.file("in.csv");
    const auto output = config.file("out.csv");
    std::ofstream(input, std::ios::binary) << "e\nete\n\xC3\xA9t\xC3\xA9\n";
    EXPECT_EQ(corvane_lumoBatchToIngestSDM(config.guid(), input.string().c_str(), output.string().c_str()),
              CORVANE_ERROR_INVALID_EVENT_FORMAT);
    // The lines before the row that failed stay, as with any row that fails.
    EXPECT_EQ(readText(output), "e,,CONFIG,IN_e,OUT_f,,f,e\nete,1,,(.).*,$1,,e,\n");
    std::ofstream(input, std::ios::binary) << "e\n\xFF\n";
    EXPECT_EQ(corvane_lumoBatchToIngestSDM(config.guid(), input.string().c_str(), output.string().c_str()),
              CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT);
}

// A mapping that the conversions could not use is refused when it is stored, with the code that they would give,
// and nothing is written: one without a line, one with a line of the wrong length, and one with a pattern that is
// no regular expression, in a standard rule or in a search-and-replace command. An IN cell that its rule never
// reads as a pattern, and a command that is no command (which its rule passes over), are no such patterns.
TEST(LumoExports, AMappingThatCouldNotBeUsedIsRefusedWhenStored) {
    const struct {
        const char* mapping;
        int result;
    } cases[] = {
        {"\n\n", CORVANE_ERROR_LUMO_FILE_EMPTY},
        {"CONFIG,IN_a,OUT_b\n,x,y,z\n", CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT},
        {"CONFIG,IN_a,OUT_b\n,x,y\n,([,y\n", CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT},
        {"CONFIG,IN_a,OUT_b\ncase-sensitive-values=false,(?<n>x,y\n", CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT},
        {"CONFIG,IN_a\nsearch-replace-substrings=true,/([/x/\n", CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT},
        {"CONFIG,IN_a,OUT_b\nnon-standard-keys=exclude,([,\n", CORVANE_ERROR_NONE},
        {"CONFIG,IN_a\nsearch-replace-substrings=true,/([/x/g/more\n", CORVANE_ERROR_NONE},
    };
    for (const auto& c : cases) {
        LumoConfiguration config;
        EXPECT_EQ(corvane_setLumoMapping(config.guid(), c.mapping), c.result) << c.mapping;
        EXPECT_EQ(std::filesystem::exists(dataRoot() / config.guid() / "lumo.csv"), c.result == CORVANE_ERROR_NONE)
            << c.mapping;
    }
    // An earlier mapping stays in force.
    LumoConfiguration config;
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    EXPECT_EQ(corvane_setLumoMapping(config.guid(), "CONFIG,IN_action,OUT_event.type\n,click-([,x\n"),
              CORVANE_ERROR_LUMO_FILE_INVALID_FORMAT);
    EXPECT_EQ(config.convert(kClick), Conversion(0, kClickConverted));
}

#ifdef _WIN32
// A server's end of a named pipe of its own, which waits for a program to open the other end.
class PipeServer {
public:
    PipeServer()
        : name_(R"(\\.\pipe\corvane-lumo-)" + freshGuid()),
          handle_(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr)) {}
    ~PipeServer() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool serving() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    HANDLE handle_;
};

// A device's name and a named pipe that a program serves are there but are no files: as input, each is a file
// that cannot be read (10), at once; a name where nothing is, a pipe that no program serves, is a missing input
// (4). As the output, a pipe is refused as on the other platforms (4).
TEST(LumoExports, DevicesAndPipesAreNoFiles) {
    LumoConfiguration config;
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), kMapping), 0);
    std::filesystem::create_directories(config.file(""));
    const auto input = config.file("in.csv").string();
    const auto output = config.file("out.csv").string();
    std::ofstream(input, std::ios::binary) << "action\nclick-save\n";
    const PipeServer readPipe;
    const PipeServer writePipe;
    ASSERT_TRUE(readPipe.serving() && writePipe.serving());
    const struct {
        std::string input;
        std::string output;
        int result;
    } cases[] = {
        {"NUL", output, CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE},
        {"CON", output, CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE},
        // The port that Wine, where the tests run, makes of the host's first serial device.
        {"COM1", output, CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE},
        {readPipe.name(), output, CORVANE_ERROR_LUMO_FILE_NOT_FOUND_OR_NOT_READABLE},
        {R"(\\.\pipe\corvane-lumo-nobody)", output, CORVANE_ERROR_INVALID_ARGUMENT},
        {input, writePipe.name(), CORVANE_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        auto result = std::async(std::launch::async, [&] {
            return corvane_lumoBatchToIngestSDM(config.guid(), c.input.c_str(), c.output.c_str());
        });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.input;
        EXPECT_EQ(result.get(), c.result) << c.input << " to " << c.output;
    }
}
#endif

TEST(LumoExports, ProcessesThatSetOneMappingAtOnceEachReplaceTheFileWhole) {
    using namespace std::chrono_literals;
    LumoConfiguration config;
    const std::string earlier = lumoMappingOf("earlier");
    ASSERT_EQ(corvane_setLumoMapping(config.guid(), earlier.c_str()), 0);
    const std::set<std::string> whole{earlier, lumoMappingOf("a"), lumoMappingOf("b")};
    const auto folder = dataRoot() / config.guid();

    ChildProcess a(programBeside("event_child"), {"mapping", config.guid(), "a", "300"});
    ChildProcess b(programBeside("event_child"), {"mapping", config.guid(), "b", "300"});
    int reads = 0;
    int unopened = 0;
    int torn = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!(a.wait(0ms) && b.wait(0ms)) && std::chrono::steady_clock::now() < deadline) {
        const auto text = readText(folder / "lumo.csv");
        ++reads;
        if (!text) {
            ++unopened;
        } else if (!whole.contains(*text)) {
            ++torn;
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(unopened, 0) << "of " << reads << " reads";
    for (ChildProcess* child : {&a, &b}) {
        EXPECT_EQ(child->wait(), 0);
        EXPECT_EQ(child->remainingLines(), std::vector<std::string>{"written"});
    }
    // No writer's staging file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lumo.csv"});
}

// The first conversion of a configuration compiles its mapping on the host's thread, beside the first conversions
// of the others. Each round is a process of its own, so that its threads are the first of the process to build
// patterns, through what the regex library keeps for the whole process; a few in four came down before that
// library was built with its thread support.
TEST(LumoExports, FirstConversionsOfSeveralConfigurationsCompileTheirMappingsSideBySide) {
    constexpr int kProcesses = 12;
    const std::vector<std::string> converted(4, R"(converted 0 {"event.type":"t"})");
    for (int round = 0; round < kProcesses; ++round) {
        std::vector<LumoConfiguration> configs(converted.size());
        std::vector<std::string> arguments{"first-conversions", "50000"};
        for (const auto& config : configs) arguments.emplace_back(config.guid());
        ChildProcess child(programBeside("event_child"), arguments);
        EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << "round " << round;
        auto lines = child.remainingLines();
        lines.resize(std::min(lines.size(), converted.size()));
        EXPECT_EQ(lines, converted) << "round " << round;
        if (HasFailure()) break;
    }
}

#ifndef _WIN32
// The most memory that a process held whose `threads` threads made the first conversion of one configuration of
// `rules` rules at once, in KB; 0 when it failed. Each process is the first to read that mapping.
long long peakOfFirstConversions(int threads, int rules) {
    LumoConfiguration config;
    std::vector<std::string> arguments{"first-conversions", std::to_string(rules)};
    for (int thread = 0; thread < threads; ++thread) arguments.emplace_back(config.guid());
    ChildProcess child(programBeside("event_child"), arguments);
    if (child.wait(std::chrono::seconds(120)) != 0) return 0;
    const auto lines = child.remainingLines();
    const std::vector<std::string> converted(threads, R"(converted 0 {"event.type":"t"})");
    if (lines.size() != converted.size() + 1 || !std::equal(converted.begin(), converted.end(), lines.begin()) ||
        !lines.back().starts_with("peak ")) {
        ADD_FAILURE() << "the child printed: " << ::testing::PrintToString(lines);
        return 0;
    }
    return std::stoll(lines.back().substr(5));
}

// The first conversions of one configuration on many threads compile its mapping once, and the threads that come
// while it compiles wait for it: together they take about the memory of one.
TEST(LumoExports, FirstConversionsOfOneConfigurationOnManyThreadsCompileItsMappingOnce) {
    constexpr int kRules = 50'000;
    const long long alone = peakOfFirstConversions(1, kRules);
    const long long sixteen = peakOfFirstConversions(16, kRules);
    ASSERT_GT(alone, 0);
    EXPECT_LT(sixteen, alone * 3 / 2) << "KB on 16 threads against " << alone << " KB on one";
}
#endif

TEST(LumoExports, RefuseMissingArgumentsAndGuidsThatLeaveTheirFolder) {
    LogRecorder log;
    char* output = nullptr;
    const struct {
        std::function<int()> call;
        const char* line;
    } cases[] = {
        {[] { return corvane_setLumoMapping(nullptr, kMapping); }, "setLumoMapping: configGuid=(nullptr)"},
        {[] { return corvane_setLumoMapping("", kMapping); }, "setLumoMapping: configGuid="},
        {[] { return corvane_setLumoMapping("../x", kMapping); }, "setLumoMapping: configGuid=../x"},
        {[] { return corvane_setLumoMapping("g", nullptr); }, "setLumoMapping: lumoCsv=(nullptr)"},
        {[] { return corvane_setLumoMapping("g", ""); }, "setLumoMapping: lumoCsv="},
        {[&] { return corvane_lumoToIngestSDM(nullptr, "{}", &output); }, "lumoToIngestSDM: configGuid=(nullptr)"},
        {[&] { return corvane_lumoToIngestSDM("..", "{}", &output); }, "lumoToIngestSDM: configGuid=.."},
        {[&] { return corvane_lumoToIngestSDM("g", nullptr, &output); }, "lumoToIngestSDM: inputJson=(nullptr)"},
        {[] { return corvane_lumoToIngestSDM("g", "{}", nullptr); }, "lumoToIngestSDM: pOutputJson=(nullptr)"},
        {[] { return corvane_lumoBatchToIngestSDM(nullptr, "in", "out"); }, "lumoToIngestSDM: configGuid=(nullptr)"},
        {[] { return corvane_lumoBatchToIngestSDM("a/b", "in", "out"); }, "lumoToIngestSDM: configGuid=a/b"},
        {[] { return corvane_lumoBatchToIngestSDM("g", nullptr, "out"); }, "lumoToIngestSDM: inCsvPath=(nullptr)"},
        {[] { return corvane_lumoBatchToIngestSDM("g", "in", nullptr); }, "lumoToIngestSDM: outCsvPath=(nullptr)"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(), CORVANE_ERROR_INVALID_ARGUMENT) << c.line;
        EXPECT_TRUE(log.has(CORVANE_LOG_ERROR, "api", c.line)) << c.line;
        for (const auto& message : log.messages("api")) EXPECT_FALSE(message.starts_with("Begin ")) << message;
    }
    EXPECT_EQ(output, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dataRoot().parent_path() / "x"));
}

}  // namespace
}  // namespace corvane::test
