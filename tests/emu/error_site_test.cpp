// From the report to its cause: the build's table of error sites
// (verline.sites.tsv) against the address that the box shows for each
// failure, and scripts/resolve_address.py with the symbol file on those
// addresses and on processor exceptions.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "emu_support.h"
#include "exception_dispatch.h"

namespace {

struct Site {
    uint32_t offset = 0;
    std::string step;
};

// The table's rows by their check: open, line, close, memory.
const std::map<std::string, Site>& table() {
    static const std::map<std::string, Site> rows = [] {
        std::map<std::string, Site> read;
        std::ifstream file(VERLINE_ERROR_SITES);
        EXPECT_TRUE(file) << "no table at " VERLINE_ERROR_SITES;
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(line, "offset\tcheck\tstep\terrors\tsource");
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string offset, check, step;
            std::getline(fields, offset, '\t');
            std::getline(fields, check, '\t');
            std::getline(fields, step, '\t');
            EXPECT_TRUE(std::regex_match(offset, std::regex("[0-9A-F]{8}"))) << line;
            EXPECT_EQ(read.count(check), 0u) << "two rows for " << check;
            read[check] = Site{static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), step};
        }
        return read;
    }();
    return rows;
}

emu_test::Report report_of_failure(const cases::Failure& f) {
    emu::Outcome o = emu_test::run(emu_test::failing_as(f));
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, f.exit_code);
    return emu_test::report_of(o);
}

// Each failure of tests/cases/failures.json shows the site of its check.
class ErrorSites : public testing::TestWithParam<cases::Failure> {};

TEST_P(ErrorSites, TheBoxShowsTheAddressThatTheTableGivesForTheStep) {
    const cases::Failure& f = GetParam();
    ASSERT_EQ(table().count(f.check), 1u) << "the table has no row for " << f.check;
    EXPECT_EQ(report_of_failure(f).offset, table().at(f.check).offset)
        << std::hex << "the table's address for " << table().at(f.check).step;
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorSites,
                         testing::ValuesIn(cases::for_harness(cases::failures(), "emu")),
                         emu_test::row_name<cases::Failure>);

TEST(ErrorSites, TheTableHasARowForEachCheckAndNothingElse) {
    std::set<std::string> checks;
    for (const auto& [check, site] : table()) checks.insert(check);
    EXPECT_EQ(checks, (std::set<std::string>{"open", "line", "close", "memory"}));
}

// What scripts/resolve_address.py prints for an offset, run as a user runs
// it (with the Python its first line names, which has pefile).
std::string resolved(uint32_t offset) {
    char address[9];
    std::snprintf(address, sizeof address, "%08X", offset);
    std::string command = std::string("'" VERLINE_SOURCE_DIR "/scripts/resolve_address.py' '") +
                          VERLINE_SYMBOL_FILE + "' " + address + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 256> buffer;
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    return output;
}

// The first source line that the resolved text gives, as file and line.
std::pair<std::string, int> first_source_line(const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(source:\s+(\S+):(\d+))"))) return {"", 0};
    return {m[1].str(), std::stoi(m[2].str())};
}

std::string source_text(const std::pair<std::string, int>& place) {
    std::ifstream file(std::string(VERLINE_SOURCE_DIR "/") + place.first);
    std::string line;
    for (int n = 1; n <= place.second && std::getline(file, line); ++n) {
    }
    return file ? line : "";
}

// The resolved line of each site is the call of the check in the sources.
TEST(ResolveAddress, NamesEachErrorSiteAndTheSourceLineThatCallsItsCheck) {
    const std::map<std::string, std::string> call_of = {{"open", "io_check()"},
                                                        {"line", "io_check()"},
                                                        {"close", "io_check()"},
                                                        {"memory", "memory_get("}};
    for (const auto& [check, site] : table()) {
        SCOPED_TRACE(check);
        std::string text = resolved(site.offset);
        EXPECT_NE(text.find("the run-time's check after " + site.step), std::string::npos) << text;
        auto place = first_source_line(text);
        EXPECT_NE(source_text(place).find(call_of.at(check)), std::string::npos)
            << place.first << ":" << place.second << " is not the call of the check: " << text;
    }
}

// A command line without its terminating zero makes the token scan read
// past the end of its memory: the fault is in the program's own code.
TEST(ResolveAddress, NamesTheFunctionAndLineOfAFaultInTheProgramsOwnCode) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.command_line_terminated = false;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.exit_code, 216u);
    std::string text = resolved(emu_test::report_of(o).offset);
    EXPECT_NE(text.find("in the program's code"), std::string::npos) << text;
    // The token scan, whichever form the sources give it.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(function: .*::take_token\b)"))) << text;
    auto place = first_source_line(text);
    EXPECT_EQ(place.first, "src/runtime/tokenizer.h") << text;
    EXPECT_NE(source_text(place).find("position"), std::string::npos)
        << "the line that reads the command line: " << source_text(place);
}

// An exception raised inside a Windows function lies outside the program.
TEST(ResolveAddress, SaysThatAFaultInsideWindowsLiesOutsideTheProgram) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.raised.push_back({"GetVersion", emu::kAccessViolation, 0});
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.exit_code, 216u);
    std::string text = resolved(emu_test::report_of(o).offset);
    EXPECT_NE(text.find("outside the program's code"), std::string::npos) << text;
}

}  // namespace
