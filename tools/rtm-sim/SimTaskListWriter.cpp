/*
 * Builds the JSON text of the unfiltered task list by hand, pasting in each visible series' kept
 * text and writing only the structure around it. write hands back the previous string while
 * account.revision is unchanged. Otherwise it rebuilds, reusing a series' text when that series'
 * revision matches and serializing the series anew through SimReplies when it does not. Each
 * rebuild collects the texts it used into a fresh map that replaces series_, so series no longer
 * shown are forgotten.
 */
#include "SimTaskListWriter.h"

#include "SimReplies.h"

#include "json/QVJSON.h"

namespace corvane::rtmsim {

namespace {

// A string as a JSON string literal, escaped by the JSON writer.
std::string quoted(const std::string& text) {
    return JSONFragment(Value(text)).value_or("\"\"");
}

} // namespace

std::shared_ptr<const std::string> SimTaskListWriter::write(const SimAccount& account) {
    // The account is unchanged, so the same shared string is returned without any building.
    if (last_ && lastRevision_ == account.revision)
        return last_;
    SeriesTexts next;
    next.reserve(series_.size() + 64);
    std::string out;
    out.reserve(last_ ? last_->size() + 4096 : 4096);
    // The members in the writer's order (keys sorted), folded as the service folds.
    out += R"({"rsp":{"stat":"ok","tasks":{)";
    const std::size_t lists = account.lists.size();
    if (lists > 0) {
        // One member is written bare and several as an array, matching the writer's folding: one
        // list gives "list":{...}, two give "list":[{...},{...}].
        out += lists > 1 ? "\"list\":[" : "\"list\":";
        for (std::size_t i = 0; i < lists; ++i) {
            if (i > 0)
                out += ',';
            appendList(out, account.lists[i], next);
        }
        out += lists > 1 ? "]," : ",";
    }
    // rev follows list in sorted key order and is written as a string; with no lists the tasks
    // object holds only rev.
    out += "\"rev\":" + quoted(std::to_string(account.revision)) + "}}}";
    series_ = std::move(next);
    last_ = std::make_shared<const std::string>(std::move(out));
    lastRevision_ = account.revision;
    return last_;
}

void SimTaskListWriter::appendList(std::string& out, const SimList& list, SeriesTexts& next) {
    out += "{\"id\":" + quoted(list.id);
    std::size_t visible = 0;
    for (const SimSeries& s : list.series)
        visible += s.visible() ? 1 : 0;
    // A list with no visible series gets no taskseries member, only its id.
    if (visible > 0) {
        out += visible > 1 ? ",\"taskseries\":[" : ",\"taskseries\":";
        bool first = true;
        for (const SimSeries& s : list.series) {
            if (!s.visible())
                continue;
            if (!first)
                out += ',';
            first = false;
            appendSeries(out, s, next);
        }
        if (visible > 1)
            out += ']';
    }
    out += '}';
}

void SimTaskListWriter::appendSeries(std::string& out, const SimSeries& series, SeriesTexts& next) {
    auto kept = series_.find(series.id);
    // A series is serialized again when it is new or its revision moved; otherwise its text is
    // moved out of the old map, which is discarded once the rebuild ends.
    if (kept == series_.end() || kept->second.revision != series.revision) {
        SeriesText fresh{series.revision,
                         JSONRepresentation(SimReplies::series(series)).value_or("{}")};
        out += fresh.text;
        next.emplace(series.id, std::move(fresh));
        return;
    }
    out += kept->second.text;
    next.emplace(series.id, std::move(kept->second));
}

} // namespace corvane::rtmsim
