#include "tables.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace cases {

namespace {

using nlohmann::json;

// A part of a table: its "rows", or another list it holds.
json read_table(const std::string& name, const std::string& part = "rows") {
    std::string path = std::string(VERLINE_CASES_DIR) + "/" + name;
    std::ifstream in(path);
    try {
        if (!in) throw std::runtime_error("cannot be read");
        // The parser keeps one value of a key given twice in an object and
        // drops the other without a word: a row with a field written twice
        // is refused instead, as a row is read whole or not at all.
        std::vector<std::set<std::string>> keys_of_open_objects;
        auto refuse_repeated_keys = [&](int, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::object_start) keys_of_open_objects.emplace_back();
            if (event == json::parse_event_t::object_end) keys_of_open_objects.pop_back();
            if (event == json::parse_event_t::key &&
                !keys_of_open_objects.back().insert(parsed.get<std::string>()).second)
                throw std::runtime_error("the field \"" + parsed.get<std::string>() +
                                         "\" is given twice in one object");
            return true;
        };
        return json::parse(in, refuse_repeated_keys).at(part);
    } catch (const std::exception& e) {
        // The tables are read as the tests are registered, before any test
        // could report it.
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        std::abort();
    }
}

// The harnesses that a row may say it is not for.
const std::set<Harness> kHarnesses = {"unit", "emu", "e2e", "fuzz"};

// A whole number that must fit T: a number in the JSON, not a string, and
// never cut or wrapped to fit.
template <class T>
T whole(const json& value) {
    bool fits =
        value.is_number_unsigned()
            ? value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
            : value.is_number_integer() && value.get<int64_t>() >= std::numeric_limits<T>::min();
    if (!fits)
        throw std::runtime_error(value.dump() + " is not a whole number from " +
                                 std::to_string(std::numeric_limits<T>::min()) + " to " +
                                 std::to_string(std::numeric_limits<T>::max()));
    return static_cast<T>(value.get<int64_t>());
}

// An object of a table (a row, or a part of one) read through this: each
// field asked for is noted, so that a field that nothing asks for (a
// misspelt "not_in" or "faults") fails the row instead of being left out
// without a word.
class Fields {
  public:
    explicit Fields(const json& object) : object_(object) {
        if (!object.is_object()) throw std::runtime_error("not an object: " + object.dump());
    }

    const json& at(const std::string& key) {
        asked_.insert(key);
        return object_.at(key);
    }
    bool contains(const std::string& key) {
        asked_.insert(key);
        return object_.contains(key);
    }
    template <class T>
    T value(const std::string& key, const T& otherwise) {
        asked_.insert(key);
        return object_.value(key, otherwise);
    }

    // Fails on a field that was not asked for and is not one of
    // `read_elsewhere`, those that another harness reads.
    void expect_all_read(const std::set<std::string>& read_elsewhere = {}) const {
        for (auto field = object_.begin(); field != object_.end(); ++field)
            if (asked_.count(field.key()) == 0 && read_elsewhere.count(field.key()) == 0)
                throw std::runtime_error("a field that no harness reads: \"" + field.key() + "\"");
    }

  private:
    const json& object_;
    std::set<std::string> asked_;
};

// A text: a string, or a list of parts, each a string or [string, times].
// Each character stands for the unit of its number: in a byte string
// U+0001 to U+00FF, in a Unicode one any UTF-16 unit.
std::u16string units(const json& text) {
    if (text.is_string()) {
        std::u16string out;
        std::string utf8 = text.get<std::string>();
        for (size_t i = 0; i < utf8.size();) {
            unsigned char lead = static_cast<unsigned char>(utf8[i]);
            int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k)
                point = (point << 6) | (static_cast<unsigned char>(utf8.at(i + k)) & 0x3F);
            if (point > 0xFFFF) throw std::runtime_error("a character beyond U+FFFF");
            out += static_cast<char16_t>(point);
            i += static_cast<size_t>(extra) + 1;
        }
        return out;
    }
    if (!text.is_array()) throw std::runtime_error("a text is a string or a list: " + text.dump());
    std::u16string out;
    for (const json& part : text) {
        if (part.is_string()) {
            out += units(part);
            continue;
        }
        if (!part.is_array() || part.size() != 2)
            throw std::runtime_error("a part of a text is a string or [string, times]: " +
                                     part.dump());
        std::u16string piece = units(part.at(0));
        int times = whole<int>(part.at(1));
        if (times < 1) throw std::runtime_error("a part repeated fewer than once: " + part.dump());
        for (int n = times; n > 0; --n) out += piece;
    }
    return out;
}

std::string bytes(const json& text) {
    std::string out;
    for (char16_t unit : units(text)) {
        if (unit > 0xFF) throw std::runtime_error("a byte string holds a character above U+00FF");
        out += static_cast<char>(unit);
    }
    return out;
}

// A 32-bit number: a bit pattern as a string in hexadecimal, "0x1DB10106",
// or a whole number.
uint32_t number(const json& value) {
    if (!value.is_string()) return whole<uint32_t>(value);
    std::string text = value.get<std::string>();
    size_t end = 0;
    unsigned long long n = 0;
    bool hexadecimal = text.size() > 2 && text.rfind("0x", 0) == 0 &&
                       std::isxdigit(static_cast<unsigned char>(text[2]));
    if (hexadecimal) n = std::stoull(text, &end, 16);
    if (!hexadecimal || end != text.size() || n > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("\"" + text + "\" is not 0x and a 32-bit number in hexadecimal");
    return static_cast<uint32_t>(n);
}

template <class R>
R row_of(Fields& j) {
    R row;
    row.what = j.at("what").get<std::string>();
    if (j.contains("not_in")) row.not_in = j.at("not_in").get<std::map<Harness, std::string>>();
    for (const auto& [harness, why] : row.not_in) {
        if (kHarnesses.count(harness) == 0)
            throw std::runtime_error("\"not_in\" names no harness: \"" + harness + "\"");
        if (why.empty()) throw std::runtime_error("\"not_in\" gives no reason for " + harness);
    }
    return row;
}

std::vector<Fault> faults_of(Fields& j) {
    std::vector<Fault> faults;
    if (!j.contains("faults")) return faults;
    for (const json& object : j.at("faults")) {
        Fields f(object);
        Fault fault;
        fault.call = f.at("call").get<std::string>();
        fault.error = number(f.at("error"));
        if (f.contains("result")) fault.result = number(f.at("result"));
        fault.occurrence = f.contains("occurrence") ? whole<int>(f.at("occurrence")) : -1;
        if (fault.occurrence < -1) throw std::runtime_error("a fault's occurrence is below 0");
        fault.leaves_output = f.value("leaves_output", false);
        f.expect_all_read();
        faults.push_back(fault);
    }
    return faults;
}

// Reads a table once, row by row, and names the row that cannot be read:
// one with a field that neither its reader nor `read_elsewhere` (the fields
// that only another harness reads) names, or with the test name of another.
template <class R, class Read>
std::vector<R> read_rows(const std::string& name, Read read,
                         const std::set<std::string>& read_elsewhere = {}) {
    std::vector<R> rows;
    std::set<std::string> test_names;
    for (const json& j : read_table(name)) {
        try {
            Fields fields(j);
            rows.push_back(read(fields));
            fields.expect_all_read(read_elsewhere);
            if (!test_names.insert(test_name(rows.back().what)).second)
                throw std::runtime_error("another row has the same test name, " +
                                         test_name(rows.back().what));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s, row \"%s\": %s\n", name.c_str(),
                         j.is_object() ? j.value("what", std::string("?")).c_str() : "?", e.what());
            std::abort();
        }
    }
    return rows;
}

}  // namespace

const std::vector<CommandLine>& command_lines() {
    static const std::vector<CommandLine> rows =
        read_rows<CommandLine>("command_lines.json",
                               [](Fields& j) {
                                   auto row = row_of<CommandLine>(j);
                                   row.line = bytes(j.at("line"));
                                   row.count = whole<int32_t>(j.at("count"));
                                   row.argument1 = bytes(j.at("argument1"));
                                   return row;
                               },
                               // The end-to-end test's: why the system creates no file of the
                               // name, and its error.
                               {"no_file", "error"});
    return rows;
}

const std::vector<Version>& versions() {
    static const std::vector<Version> rows =
        read_rows<Version>("versions.json",
                           [](Fields& j) {
                               auto row = row_of<Version>(j);
                               row.value = number(j.at("value"));
                               row.line = bytes(j.at("line"));
                               return row;
                           },
                           // The end-to-end suite's: the Wine prefix settings that give the value.
                           {"wine"});
    return rows;
}

const Version& version(const std::string& what) {
    for (const Version& v : versions())
        if (v.what == what) return v;
    throw std::runtime_error("no version \"" + what + "\" in versions.json");
}

const std::vector<Calls>& calls() {
    static const std::vector<Calls> rows = read_rows<Calls>("calls.json", [](Fields& j) {
        auto row = row_of<Calls>(j);
        row.names = j.at("calls").get<std::vector<std::string>>();
        return row;
    });
    return rows;
}

const std::vector<std::string>& calls_of(const std::string& what) {
    for (const Calls& c : calls())
        if (c.what == what) return c.names;
    throw std::runtime_error("no row \"" + what + "\" in calls.json");
}

const std::vector<Exception>& exceptions() {
    static const std::vector<Exception> rows = read_rows<Exception>(
        "exceptions.json",
        [](Fields& j) {
            auto row = row_of<Exception>(j);
            row.code = number(j.at("code"));
            row.error_number = number(j.at("error_number"));
            return row;
        },
        // The end-to-end suite's: how its exception probe raises the exception.
        {"probe"});
    return rows;
}

// audience.json's "asked_only_on": each call, with the versions on which it
// may be asked.
std::map<std::string, std::set<std::string>> asked_only_on() {
    std::map<std::string, std::set<std::string>> calls;
    try {
        for (const json& object : read_table("audience.json", "asked_only_on")) {
            Fields rule(object);
            std::set<std::string>& versions = calls[rule.at("call").get<std::string>()];
            for (const json& what : rule.at("versions")) versions.insert(version(what).what);
            if (rule.at("why").get<std::string>().empty())
                throw std::runtime_error("no reason why a question is asked on these alone");
            rule.expect_all_read();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "audience.json, asked_only_on: %s\n", e.what());
        std::abort();
    }
    return calls;
}

const std::vector<Audience>& audience() {
    static const auto asked = asked_only_on();
    static const std::vector<Audience> rows = read_rows<Audience>("audience.json", [](Fields& j) {
        auto row = row_of<Audience>(j);
        row.version = version(j.at("version").get<std::string>());
        std::string station = j.at("station").get<std::string>();
        if (station != "visible" && station != "hidden")
            throw std::runtime_error("a station is visible or hidden");
        row.station_visible = station == "visible";
        row.session = number(j.at("session"));
        row.missing = j.value("missing", std::set<std::string>{});
        row.faults = faults_of(j);
        row.box_shown = j.at("box_shown").get<bool>();
        for (const auto& [call, versions] : asked)
            if (versions.count(row.version.what) == 0) row.not_asked.insert(call);
        return row;
    });
    return rows;
}

const std::vector<CodePage>& code_page() {
    static const std::vector<CodePage> rows =
        read_rows<CodePage>("code_page.json",
                            [](Fields& j) {
                                auto row = row_of<CodePage>(j);
                                row.version = version(j.value("version", std::string("Windows 7")));
                                row.unicode = units(j.at("unicode"));
                                row.ansi = bytes(j.at("ansi"));
                                row.exit_code = number(j.at("exit_code"));
                                if (j.contains("file")) row.file = bytes(j.at("file"));
                                row.argument_in_copy = j.value("argument_in_copy", true);
                                return row;
                            },
                            // The end-to-end test's: what lies in the run's folder before it.
                            {"folders", "files"});
    return rows;
}

const std::vector<Failure>& failures() {
    static const std::vector<Failure> rows = read_rows<Failure>("failures.json", [](Fields& j) {
        auto row = row_of<Failure>(j);
        row.arguments = bytes(j.at("arguments"));
        if (j.contains("unicode_arguments"))
            row.unicode_arguments = units(j.at("unicode_arguments"));
        if (j.contains("devices"))
            row.devices = j.at("devices").get<std::map<std::string, std::string>>();
        row.faults = faults_of(j);
        row.exit_code = number(j.at("exit_code"));
        row.report = j.at("report").get<std::string>();
        row.check = j.at("check").get<std::string>();
        if (j.contains("file_after")) row.file_after = bytes(j.at("file_after"));
        if (j.contains("written")) row.written = bytes(j.at("written"));
        if (j.contains("calls")) row.calls = j.at("calls").get<std::map<std::string, size_t>>();
        if (j.contains("open_at_exit"))
            row.open_at_exit = j.at("open_at_exit").get<std::vector<std::string>>();
        if (j.contains("device_output")) row.device_output = bytes(j.at("device_output"));
        return row;
    });
    return rows;
}

std::string test_name(const std::string& what) {
    std::string name;
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace cases
