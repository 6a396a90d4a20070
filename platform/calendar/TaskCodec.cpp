/*
 * Converts between iCalendar text and CalTask through libical. Reading parses the text, picks one
 * VTODO (the first without RECURRENCE-ID, else the first of all) and copies its properties into a
 * VtodoState and then a CalTask. Writing never renders the file anew: planLines compares the old
 * VtodoState with the task and renders only the lines that differ, and splice copies the old text
 * with those lines put in, so properties the store does not know and the writer's layout stay as
 * they were. readBack predicts what read() would give for the written text, so writeItem parses it
 * again only when that cannot be predicted.
 */
#include "TaskCodec.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <libical/ical.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

namespace {

// Deleters that free libical objects on every return path.
struct IcalComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using IcalComponentPtr = std::unique_ptr<icalcomponent, IcalComponentFree>;

struct IcalPropertyFree {
    void operator()(icalproperty* property) const { icalproperty_free(property); }
};
using IcalPropertyPtr = std::unique_ptr<icalproperty, IcalPropertyFree>;

// What a VTODO says about the properties the store reads and sets.
struct VtodoState {
    std::string uid;
    // Tells a missing SUMMARY from an empty one, so planLines writes a SUMMARY where the file had
    // none even when the title is empty.
    bool hasSummary = false;
    std::string title;
    std::optional<std::time_t> due;
    // True only when there is a due and DUE is a DATE, with no time of day.
    bool dueIsDate = false;
    std::optional<std::time_t> completedDate;
    // ICAL_STATUS_NONE when the VTODO has no STATUS.
    icalproperty_status status = ICAL_STATUS_NONE;
    // Empty when there is no PERCENT-COMPLETE, which planCompletion then leaves absent.
    std::optional<int> percent;
    int priority = 0; // as written, even outside 0-9
    std::vector<std::string> categories;
    std::string description;
    // The RRULE as libical prints it; empty when there is none.
    std::string rrule;
};

struct ParsedItem {
    // Unreadable unless parse sets otherwise, so each early return that sets only a problem
    // reports the file unreadable.
    TaskItem::Kind kind = TaskItem::Kind::Unreadable;
    std::string problem;
    VtodoState state;
    // splice counts the VTODOs of the text to find this same one again.
    int ordinal = 0; // which VTODO of the VCALENDAR, counted from 0
};

// A VCALENDAR with an empty VTODO: planLines fills in every line for a new task, and splice puts
// them all before END:VTODO.
constexpr std::string_view newItemText = "BEGIN:VCALENDAR\r\n"
                                         "VERSION:2.0\r\n"
                                         "PRODID:-//corvane//calendar store//EN\r\n"
                                         "BEGIN:VTODO\r\n"
                                         "END:VTODO\r\n"
                                         "END:VCALENDAR\r\n";

// Byte by byte, for comparing property names, which iCalendar treats case-insensitively.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A writer that stopped half-way leaves a file without its last line.
bool endsWithCalendarEnd(std::string_view text) {
    // Trailing blanks and line breaks are ignored and the last line is compared in upper case, so
    // "end:vcalendar" followed by blank lines passes.
    const auto last = text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos)
        return false;
    text = text.substr(0, last + 1);
    const auto lineStart = text.find_last_of('\n');
    const std::string_view line =
        lineStart == std::string_view::npos ? text : text.substr(lineStart + 1);
    return upper(line) == "END:VCALENDAR";
}

// Floating times and DATEs are read in the local time zone; mktime settles
// times that a daylight-saving change skips or repeats.
std::optional<std::time_t> instantOf(const icaltimetype& time) {
    // A missing or invalid time gives no instant.
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return std::nullopt;
    // A DATE becomes local midnight of that day, and a time with no zone is read as local time;
    // tm_isdst of -1 lets mktime decide whether daylight saving applies.
    if (time.is_date || time.zone == nullptr) {
        std::tm local{};
        local.tm_year = time.year - 1900;
        local.tm_mon = time.month - 1;
        local.tm_mday = time.day;
        if (!time.is_date) {
            local.tm_hour = time.hour;
            local.tm_min = time.minute;
            local.tm_sec = time.second;
        }
        local.tm_isdst = -1;
        return std::mktime(&local);
    }
    // A time with a zone, UTC included, is converted in that zone.
    return icaltime_as_timet_with_zone(time, time.zone);
}

// ordinal is the position of the returned VTODO among all VTODOs: for instance, instance, master
// it is 2; when every VTODO has a RECURRENCE-ID the first is returned with ordinal 0.
icalcomponent* chooseVtodo(icalcomponent* calendar, int& ordinal) {
    icalcomponent* first = nullptr;
    int index = 0;
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
        // The master of a recurring task, not one of its overridden instances.
        if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) == nullptr) {
            ordinal = index;
            return c;
        }
        if (first == nullptr)
            first = c;
        ++index;
    }
    ordinal = 0;
    return first;
}

// VTODOs other than the chosen one and its overridden instances: one file
// is one task, so these are not read.
int otherTasks(icalcomponent* calendar, icalcomponent* chosen, const std::string& uid) {
    // Counts VTODOs that are neither the chosen one nor an instance with its UID: master A, an
    // instance of A and a task B give 1.
    int others = 0;
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
         c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
        const char* cUid = icalcomponent_get_uid(c);
        const bool instance = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
        if (c != chosen && !(instance && cUid != nullptr && uid == cUid))
            ++others;
    }
    return others;
}

// Empty for no recurrence; the buffer libical returns is the caller's to free.
std::string ruleText(icalrecurrencetype rule) {
    if (rule.freq == ICAL_NO_RECURRENCE)
        return {};
    char* text = icalrecurrencetype_as_string_r(&rule);
    std::string out = text != nullptr ? text : "";
    icalmemory_free_buffer(text);
    return out;
}

VtodoState stateOf(icalcomponent* vtodo) {
    VtodoState state;
    if (const char* uid = icalcomponent_get_uid(vtodo))
        state.uid = uid;
    if (icalcomponent_get_first_property(vtodo, ICAL_SUMMARY_PROPERTY) != nullptr) {
        state.hasSummary = true;
        if (const char* summary = icalcomponent_get_summary(vtodo))
            state.title = summary;
    }
    // With no DUE libical gives a null time, which instantOf turns into no due.
    const icaltimetype due = icalcomponent_get_due(vtodo);
    state.due = instantOf(due);
    state.dueIsDate = state.due.has_value() && due.is_date != 0;
    if (icalproperty* completed = icalcomponent_get_first_property(vtodo, ICAL_COMPLETED_PROPERTY))
        state.completedDate = instantOf(icalproperty_get_datetime_with_component(completed, vtodo));
    state.status = icalcomponent_get_status(vtodo);
    if (icalproperty* percent =
            icalcomponent_get_first_property(vtodo, ICAL_PERCENTCOMPLETE_PROPERTY))
        state.percent = icalproperty_get_percentcomplete(percent);
    if (icalproperty* priority = icalcomponent_get_first_property(vtodo, ICAL_PRIORITY_PROPERTY))
        state.priority = icalproperty_get_priority(priority);
    // libical gives each value of a CATEGORIES list as a property of its own.
    for (icalproperty* category = icalcomponent_get_first_property(vtodo, ICAL_CATEGORIES_PROPERTY);
         category != nullptr;
         category = icalcomponent_get_next_property(vtodo, ICAL_CATEGORIES_PROPERTY))
        if (const char* text = icalproperty_get_categories(category); text != nullptr && *text)
            state.categories.emplace_back(text);
    if (icalcomponent_get_first_property(vtodo, ICAL_DESCRIPTION_PROPERTY) != nullptr)
        if (const char* description = icalcomponent_get_description(vtodo))
            state.description = description;
    if (icalproperty* rule = icalcomponent_get_first_property(vtodo, ICAL_RRULE_PROPERTY))
        state.rrule = ruleText(icalproperty_get_rrule(rule));
    return state;
}

ParsedItem parse(std::string_view text) {
    ParsedItem item;
    // Checked before parsing, so a file cut short is reported as such instead of being read in
    // part.
    if (!endsWithCalendarEnd(text)) {
        item.problem = "not a complete iCalendar file (it does not end with END:VCALENDAR)";
        return item;
    }
    // A copy, because libical needs a NUL-terminated string and a string_view need not end in one.
    const std::string terminated(text);
    IcalComponentPtr root(icalparser_parse_string(terminated.c_str()));
    if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) {
        item.problem =
            root ? "more than one VCALENDAR, or not a VCALENDAR" : "libical cannot parse it";
        return item;
    }
    icalcomponent* vtodo = chooseVtodo(root.get(), item.ordinal);
    if (vtodo == nullptr) {
        item.kind = TaskItem::Kind::NotATask;
        item.problem = "it holds no VTODO";
        return item;
    }
    item.state = stateOf(vtodo);
    if (item.state.uid.empty()) {
        // Broken rather than foreign: whoever wrote it may still be editing it.
        item.problem = "its VTODO has no UID";
        return item;
    }
    item.kind = TaskItem::Kind::Task;
    // Example: two VTODOs besides the chosen task and its instances give "it holds 3 tasks".
    if (const int others = otherTasks(root.get(), vtodo, item.state.uid); others > 0)
        item.problem = "it holds " + std::to_string(others + 1) + " tasks; only the one with UID " +
                       item.state.uid + " is read";
    return item;
}

// ---- Writing: decide which lines change, then splice them into the text.

std::string rendered(icalproperty* raw) {
    // Takes ownership of raw and frees it, so callers pass a property made just for this.
    IcalPropertyPtr property(raw);
    char* text = icalproperty_as_ical_string_r(property.get());
    std::string out = text != nullptr ? text : "";
    icalmemory_free_buffer(text);
    return out;
}

// Lines that take only a few values, rendered once: a first sync writes
// thousands of items.
const std::string& statusLine(icalproperty_status status) {
    // Rendered on the first call and reused after.
    static const std::string completed = rendered(icalproperty_new_status(ICAL_STATUS_COMPLETED));
    static const std::string needsAction =
        rendered(icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    return status == ICAL_STATUS_COMPLETED ? completed : needsAction;
}

const std::string& priorityLine(int priority) {
    // Index 0 stays empty; planLines calls this only for priorities 1 to 9.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out(10);
        for (int p = 1; p <= 9; ++p)
            out[static_cast<std::size_t>(p)] = rendered(icalproperty_new_priority(p));
        return out;
    }();
    return lines.at(static_cast<std::size_t>(priority));
}

icaltimetype utc(std::time_t instant) {
    return icaltime_from_timet_with_zone(instant, 0, icaltimezone_get_utc_timezone());
}

// The day that starts at the local midnight `instant`, as a DATE.
icaltimetype localDate(std::time_t instant) {
    // The DATE is the local calendar day of instant, read with localtime_r.
    std::tm local{};
    localtime_r(&instant, &local);
    icaltimetype date = icaltime_null_date();
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    return date;
}

// A content line folded at 75 octets (RFC 5545 3.1), never inside a UTF-8
// sequence.
std::string folded(std::string_view line) {
    // Counts bytes, taking a sequence's length from its lead byte, and the space that starts a
    // continuation counts as one. Example: 80 ASCII bytes become 75 bytes, a CRLF and a space, and
    // the last 5 bytes.
    std::string out;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A sequence cut short at the end of the line is copied as far as it goes.
        length = std::min(length, line.size() - i);
        if (width + length > 75) {
            out += "\r\n ";
            width = 1;
        }
        out.append(line.substr(i, length));
        width += length;
        i += length;
    }
    return out + "\r\n";
}

// The CATEGORIES lines: one for all of them, or, when one holds a character
// that must be escaped, one each. libical writes a comma inside a category
// unescaped, which readers take as two categories, and reads no further
// categories of a line after an escaped character.
std::string categoriesLines(const std::vector<std::string>& categories) {
    // Backslash, comma, semicolon and newline are the characters that need escaping here.
    const bool escapes = std::any_of(categories.begin(), categories.end(), [](const auto& c) {
        return c.find_first_of(",;\\\n") != std::string::npos;
    });
    std::string out;
    std::string line;
    for (const std::string& category : categories) {
        line += line.empty() ? "CATEGORIES:" : ",";
        for (const char c : category) {
            // Backslash, comma and semicolon get a backslash, a newline is written as \n, and a
            // carriage return is dropped.
            if (c == '\\' || c == ',' || c == ';')
                line += '\\';
            if (c == '\n')
                line += "\\n";
            else if (c != '\r')
                line += c;
        }
        // In one-line-each mode every category is folded and ended on its own; otherwise all
        // gather in line and are ended together below.
        if (escapes) {
            out += folded(line);
            line.clear();
        }
    }
    // No categories give "", which the plan takes as removing every CATEGORIES line.
    return line.empty() ? out : out + folded(line);
}

// Property name → its new line ("" = remove every line of that name), in the
// order new lines are added.
class LinePlan {
  public:
    // A name keeps the place of its first set, so setting it again changes the line but not the
    // order.
    void set(std::string name, std::string line) {
        if (std::string* existing = find(name))
            *existing = std::move(line);
        else
            entries_.emplace_back(std::move(name), std::move(line));
    }
    // A linear search: planLines names at most 14 properties.
    std::string* find(std::string_view name) {
        for (auto& [key, line] : entries_)
            if (key == name)
                return &line;
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>>& entries() { return entries_; }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// A completed task gets STATUS only when it was not COMPLETED already, and its COMPLETED line only
// when the date differs. An open task gets NEEDS-ACTION only when STATUS was missing or COMPLETED,
// so a STATUS such as IN-PROCESS or CANCELLED stays.
void planCompletion(const VtodoState* old, const CalTask& task, std::time_t now, LinePlan& plan) {
    const icalproperty_status oldStatus = old != nullptr ? old->status : ICAL_STATUS_NONE;
    if (task.isCompleted()) {
        if (oldStatus != ICAL_STATUS_COMPLETED)
            plan.set("STATUS", statusLine(ICAL_STATUS_COMPLETED));
        const std::optional<std::time_t> oldDate =
            old != nullptr ? old->completedDate : std::nullopt;
        // The task's date first, then the file's, then now: with no date in the task and one in
        // the file the file's is kept and no line changes.
        const std::time_t date = task.completedDate.value_or(oldDate.value_or(now));
        if (oldDate != date)
            plan.set("COMPLETED", rendered(icalproperty_new_completed(utc(date))));
        // A PERCENT-COMPLETE is set to 100 only where the file has one.
        if (old != nullptr && old->percent && *old->percent != 100)
            plan.set("PERCENT-COMPLETE", rendered(icalproperty_new_percentcomplete(100)));
        return;
    }
    if (oldStatus == ICAL_STATUS_NONE || oldStatus == ICAL_STATUS_COMPLETED)
        plan.set("STATUS", statusLine(ICAL_STATUS_NEEDSACTION));
    // "" removes every COMPLETED line; a file without one is copied unchanged.
    plan.set("COMPLETED", "");
    // Only a PERCENT-COMPLETE of 100 is removed; other values stay for a task being reopened.
    if (old != nullptr && old->percent == 100)
        plan.set("PERCENT-COMPLETE", "");
}

LinePlan planLines(const VtodoState* old, const CalTask& task, std::time_t now) {
    LinePlan plan;
    // Written when the file has no UID matching the task's, or for a new item.
    if (old == nullptr || old->uid != task.uid)
        plan.set("UID", rendered(icalproperty_new_uid(task.uid.c_str())));
    // The three time stamps share one rendered value: ":20240330T091500Z".
    std::string stamp = rendered(icalproperty_new_dtstamp(utc(now)));
    // Only the property name is cut off, so the rest, from the colon on, fits after any other
    // name.
    const std::string_view stampValue = std::string_view(stamp).substr(std::strlen("DTSTAMP"));
    std::string modified = "LAST-MODIFIED" + std::string(stampValue);
    // CREATED only for a new item; DTSTAMP and LAST-MODIFIED change on every write, so a plan is
    // never empty.
    if (old == nullptr)
        plan.set("CREATED", "CREATED" + std::string(stampValue));
    plan.set("DTSTAMP", std::move(stamp));
    plan.set("LAST-MODIFIED", std::move(modified));
    if (old == nullptr || !old->hasSummary || old->title != task.title)
        plan.set("SUMMARY", rendered(icalproperty_new_summary(task.title.c_str())));
    // A DATE flag without a due means nothing and compares as false.
    const bool dueIsDate = task.dueDate.has_value() && task.dueIsDate;
    if (old == nullptr || old->due != task.dueDate || old->dueIsDate != dueIsDate) {
        std::string line;
        if (task.dueDate)
            line = rendered(
                icalproperty_new_due(dueIsDate ? localDate(*task.dueDate) : utc(*task.dueDate)));
        // With no due the line stays "", which removes DUE.
        plan.set("DUE", std::move(line));
        // A DURATION beside a DUE is invalid, and without DUE it would set one.
        plan.set("DURATION", "");
    }
    planCompletion(old, task, now, plan);
    // A priority outside 1 to 9 counts as none: an old 0 and a task priority of 12 compare equal
    // and change nothing, while an old 5 and a task priority of 0 remove the line.
    const bool priorityValid = task.priority >= 1 && task.priority <= 9;
    if ((old != nullptr ? old->priority : 0) != (priorityValid ? task.priority : 0))
        plan.set("PRIORITY", priorityValid ? priorityLine(task.priority) : "");
    std::vector<std::string> categories = task.categories;
    // Empty categories are dropped, as stateOf drops them when reading, so an empty one never
    // makes the lists differ.
    std::erase(categories, std::string());
    if (old == nullptr || old->categories != categories)
        plan.set("CATEGORIES", categoriesLines(categories));
    if ((old != nullptr ? old->description : std::string()) != task.description)
        plan.set("DESCRIPTION",
                 task.description.empty()
                     ? ""
                     : rendered(icalproperty_new_description(task.description.c_str())));
    // A new item writes RRULE only when the task has one; a rule libical cannot read gives no
    // recurrence and removes the line.
    if (old != nullptr ? old->rrule != task.rrule : !task.rrule.empty()) {
        const icalrecurrencetype rule = icalrecurrencetype_from_string(task.rrule.c_str());
        plan.set("RRULE",
                 rule.freq == ICAL_NO_RECURRENCE ? "" : rendered(icalproperty_new_rrule(rule)));
    }
    return plan;
}

// One logical line of the text (a physical line and its folded continuations).
struct ContentLine {
    std::size_t begin = 0;
    std::size_t end = 0; // line breaks included
    std::string name;    // upper case, up to ';' or ':'
    std::string value;   // upper case; kept for BEGIN and END only
};

// A physical line that starts with a space or tab extends the previous logical line; at the very
// start of the text it counts as a line of its own. A line with neither ';' nor ':' is all name.
std::vector<ContentLine> contentLines(std::string_view text) {
    std::vector<ContentLine> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        const bool continuation = (text[start] == ' ' || text[start] == '\t') && !lines.empty();
        if (continuation) {
            lines.back().end = end;
        } else {
            std::string_view physical = text.substr(start, end - start);
            while (!physical.empty() && (physical.back() == '\n' || physical.back() == '\r'))
                physical.remove_suffix(1);
            ContentLine line{start, end, upper(physical.substr(0, physical.find_first_of(";:"))),
                             ""};
            // Only BEGIN and END keep a value: splice needs it to follow nesting and find the
            // VTODO.
            if (line.name == "BEGIN" || line.name == "END") {
                const auto colon = physical.find(':');
                if (colon != std::string_view::npos)
                    line.value = upper(physical.substr(colon + 1));
            }
            lines.push_back(std::move(line));
        }
        start = end;
    }
    return lines;
}

// libical renders lines with CRLF; when the file uses bare LF, each CR before an LF is dropped so
// new lines match the old ones.
std::string withLineBreaks(std::string line, bool crlf) {
    if (crlf)
        return line;
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i)
        if (!(line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n'))
            out += line[i];
    return out;
}

// Copies text, replacing the planned lines directly inside the chosen VTODO:
// a new line takes the place of the first old line of its name, and lines
// with no old counterpart go just before END:VTODO.
std::string splice(std::string_view text, int ordinal, LinePlan plan) {
    // Any CRLF in the text makes the new lines use CRLF.
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    std::string out;
    out.reserve(text.size() + 256);
    // depth is 1 inside the VCALENDAR and 2 directly inside one of its components; vtodoIndex
    // counts the VTODOs at that level, as chooseVtodo counted them for ordinal.
    int depth = 0;
    int vtodoIndex = -1;
    bool inTarget = false;
    for (const ContentLine& line : contentLines(text)) {
        const std::string_view bytes = text.substr(line.begin, line.end - line.begin);
        if (line.name == "BEGIN") {
            if (depth == 1 && line.value == "VTODO" && ++vtodoIndex == ordinal)
                inTarget = true;
            ++depth;
        } else if (line.name == "END") {
            --depth;
            // At the target's own END, the planned lines not yet used go in first; lines already
            // used were emptied and add nothing.
            if (inTarget && depth == 1) {
                for (auto& [name, newLine] : plan.entries())
                    out += withLineBreaks(std::exchange(newLine, std::string()), crlf);
                inTarget = false;
            }
        } else if (inTarget && depth == 2) {
            // Only lines directly in the VTODO, not in a nested component such as a VALARM. The
            // first line of a name is replaced and its plan entry emptied, so later lines of that
            // name are dropped; a planned "" thus removes every line of the name.
            if (std::string* planned = plan.find(line.name)) {
                out += withLineBreaks(std::exchange(*planned, std::string()), crlf);
                continue;
            }
        }
        out += bytes;
    }
    return out;
}

// Text that libical gives back exactly as it was written: valid UTF-8
// without control characters (which it escapes or drops by rules of its own).
bool roundTrips(std::string_view text) {
    // Control characters, tab included, and invalid UTF-8 make the value unpredictable.
    return isValidUtf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

bool roundTrips(const CalTask& task) {
    return roundTrips(task.uid) && roundTrips(task.title) && roundTrips(task.description) &&
           std::all_of(task.categories.begin(), task.categories.end(),
                       [](const std::string& c) { return roundTrips(c); });
}

// What read() gives for the text planLines and splice made from `old` and
// `task`: a line left alone reads as before, a new one as the value it was
// made from, in the form libical writes it. nullopt when that cannot be
// told without reading.
std::optional<CalTask> readBack(const VtodoState* old, const CalTask& task, std::time_t now) {
    // With a string libical would change, writeItem parses the written text instead.
    if (!roundTrips(task))
        return std::nullopt;
    CalTask out;
    out.uid = task.uid;
    out.calendarUid = task.calendarUid;
    out.title = task.title;
    const bool dueIsDate = task.dueDate.has_value() && task.dueIsDate;
    // An unchanged due keeps its line, so it reads back as before.
    if (old != nullptr && old->due == task.dueDate && old->dueIsDate == dueIsDate) {
        out.dueDate = old->due;
        out.dueIsDate = old->dueIsDate;
    } else if (task.dueDate) {
        // A DATE reads back as local midnight of its local day, not the instant given; when that
        // time cannot be computed there is no due and no DATE flag.
        out.dueDate = dueIsDate ? instantOf(localDate(*task.dueDate)) : task.dueDate;
        out.dueIsDate = dueIsDate && out.dueDate.has_value();
    }
    if (task.isCompleted()) {
        const std::optional<std::time_t> oldDate =
            old != nullptr ? old->completedDate : std::nullopt;
        // The same choice of date as planCompletion makes.
        out.completedDate = task.completedDate.value_or(oldDate.value_or(now));
        out.completed = true;
    }
    // read() turns a priority outside 0 to 9 into 0, and 0 means no line, so the two ranges give
    // the same result.
    out.priority = task.priority >= 1 && task.priority <= 9 ? task.priority : 0;
    out.categories = task.categories;
    std::erase(out.categories, std::string());
    out.description = task.description;
    if (old != nullptr && old->rrule == task.rrule)
        out.rrule = task.rrule;
    else if (!task.rrule.empty())
        out.rrule = ruleText(icalrecurrencetype_from_string(task.rrule.c_str()));
    return out;
}

} // namespace

// Maps the parsed VTODO to a CalTask; calendarUid is not in the text and stays empty. A task
// counts as completed with STATUS:COMPLETED or with any COMPLETED date.
TaskItem TaskCodec::read(std::string_view text) {
    ParsedItem parsed = parse(text);
    TaskItem item;
    item.kind = parsed.kind;
    item.problem = std::move(parsed.problem);
    if (item.kind != TaskItem::Kind::Task)
        return item;
    VtodoState& state = parsed.state;
    item.task.uid = std::move(state.uid);
    item.task.title = std::move(state.title);
    item.task.dueDate = state.due;
    item.task.dueIsDate = state.dueIsDate;
    // A priority written outside 0 to 9 reads as 0.
    item.task.priority = state.priority >= 0 && state.priority <= 9 ? state.priority : 0;
    item.task.categories = std::move(state.categories);
    item.task.description = std::move(state.description);
    item.task.completedDate = state.completedDate;
    item.task.completed = state.status == ICAL_STATUS_COMPLETED || state.completedDate;
    item.task.rrule = std::move(state.rrule);
    return item;
}

std::string TaskCodec::write(std::string_view base, const CalTask& task, std::time_t now) {
    return writeItem(base, task, now).text;
}

TaskCodec::Written TaskCodec::writeItem(std::string_view base, const CalTask& task,
                                        std::time_t now) {
    Written written;
    std::optional<CalTask> readTask;
    // A base that does not read as a task, including an empty one, is replaced by a new item made
    // from newItemText.
    if (!base.empty()) {
        const ParsedItem old = parse(base);
        if (old.kind == TaskItem::Kind::Task) {
            written.text = splice(base, old.ordinal, planLines(&old.state, task, now));
            readTask = readBack(&old.state, task, now);
        }
    }
    if (written.text.empty()) {
        written.text = splice(newItemText, 0, planLines(nullptr, task, now));
        readTask = readBack(nullptr, task, now);
    }
    if (readTask) {
        written.task = std::move(*readTask);
    } else {
        // The text cannot hold the calendar, so it is copied from the task given.
        written.task = read(written.text).task;
        written.task.calendarUid = task.calendarUid;
    }
    return written;
}

// Rewrites a rule as libical prints it: empty for an empty rule or one libical cannot read.
std::string TaskCodec::recurrence(std::string_view rule) {
    if (rule.empty())
        return {};
    // libical logs an unreadable rule and gives no recurrence.
    return ruleText(icalrecurrencetype_from_string(std::string(rule).c_str()));
}

} // namespace corvane
