// What the emulator tests share: the shipped file, runs of it, the error
// report as the message box showed it, and the call instructions in its code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulated_process.h"
#include "pe_file.h"
#include "script.h"
#include "tables.h"

namespace emu_test {

// The file the tests run: the shipped file, or the one that the environment
// variable VERLINE_EMU_FILE names (how a damaged copy is put to the tests).
const std::string& file_under_test();

// That file, read once, and its image as laid out in memory.
const pe::File& shipped();
const std::vector<uint8_t>& shipped_image();

// The bases a run moves the image to, besides its preferred base: a low one
// and a high one, as address space layout randomisation may choose.
const std::vector<uint32_t>& moved_bases();

// Writes a doctored copy of the file under test into the tests' temporary
// folder and returns its path.
std::string write_copy(const std::vector<uint8_t>& bytes, const std::string& name);

// A run of the file under test at its preferred base. Unless the script sets
// a base of its own, the same run follows at each moved base, and whatever
// differs from the first run there is a test failure.
emu::Outcome run(const emu::Script& script);

// What can be observed of a run, one fact a line, with each address inside
// the image given relative to its base: the same lines at every base.
std::vector<std::string> observed(const emu::Outcome& outcome);

// A script whose command line is the program's name, a blank and `rest`.
emu::Script with_arguments(const std::string& rest);

// A run whose command line is the program's name, a blank and the row's
// arguments, with out.txt holding "old" before it, made to fail as a row of
// tests/cases/failures.json says.
emu::Script failing_as(const cases::Failure& row);

// The error report: its 29 characters, and the code offset its address
// field shows, in its last eight. Expects exactly one message box, shown as the report must be.
constexpr size_t kReportLength = 29;
struct Report {
    std::string text;
    uint32_t offset = 0;
};
Report report_of(const emu::Outcome& outcome);

// The offset that a code address gives in the report.
uint32_t code_offset(const emu::Outcome& outcome, uint32_t address);

// The call instruction that ends just before a code offset, if there is one.
struct CallBefore {
    uint32_t rva = 0;                       // where the call instruction starts
    std::optional<uint32_t> direct_target;  // for call rel32: the RVA it calls
};
std::optional<CallBefore> call_before(uint32_t code_offset);

// A test name from a row's description.
using cases::test_name;

// The parameter name of a test over a table's rows: the row's description.
template <class Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
    return cases::test_name(info.param.what);
}

}  // namespace emu_test
