#include "SimAccount.h"

#include <algorithm>

namespace corvane::rtmsim {

bool SimSeries::visible() const {
    return std::any_of(tasks.begin(), tasks.end(),
                       [](const SimTask& t) { return t.deleted.empty(); });
}

std::optional<Perms> permsFromText(std::string_view text) {
    if (text == "read")
        return Perms::Read;
    if (text == "write")
        return Perms::Write;
    if (text == "delete")
        return Perms::Delete;
    return std::nullopt;
}

const char* permsText(Perms perms) {
    switch (perms) {
    case Perms::Read:
        return "read";
    case Perms::Write:
        return "write";
    case Perms::Delete:
        return "delete";
    case Perms::None:
        break;
    }
    return "none";
}

SimList* SimAccount::findList(std::string_view id) {
    for (SimList& list : lists) {
        if (list.id == id)
            return &list;
    }
    return nullptr;
}

SeriesRef SimAccount::findSeries(std::string_view seriesId) {
    for (SimList& list : lists) {
        for (SimSeries& series : list.series) {
            if (series.id == seriesId)
                return {&list, &series};
        }
    }
    return {};
}

SimTask* SimAccount::findTask(SimSeries& series, std::string_view taskId) {
    for (SimTask& task : series.tasks) {
        if (task.id == taskId)
            return &task;
    }
    return nullptr;
}

const SimToken* SimAccount::findToken(std::string_view token) const {
    for (const SimToken& t : tokens) {
        if (t.token == token)
            return &t;
    }
    return nullptr;
}

SimFrob* SimAccount::findFrob(std::string_view frob) {
    for (SimFrob& f : frobs) {
        if (f.frob == frob)
            return &f;
    }
    return nullptr;
}

bool SimAccount::hasTimeline(std::string_view timeline) const {
    return std::find(timelines.begin(), timelines.end(), timeline) != timelines.end();
}

SimList* SimAccount::defaultList() {
    for (SimList& list : lists) {
        if (list.name == "Inbox")
            return &list;
    }
    return lists.empty() ? nullptr : &lists.front();
}

SeriesRef SimAccount::addSeries(SimList& list, std::string name, std::vector<std::string> tags,
                                std::string due, const std::string& now) {
    SimSeries series;
    series.id = newId();
    series.created = now;
    series.modified = now;
    series.name = std::move(name);
    series.tags = std::move(tags);
    SimTask task;
    task.id = newId();
    task.due = std::move(due);
    task.added = now;
    series.tasks.push_back(std::move(task));
    list.series.push_back(std::move(series));
    changed(list.series.back());
    return {&list, &list.series.back()};
}

SeriesRef SimAccount::moveSeries(SeriesRef ref, SimList& to) {
    if (ref.list == &to)
        return ref;
    SimSeries moved = std::move(*ref.series);
    auto& from = ref.list->series;
    from.erase(from.begin() + (ref.series - from.data()));
    to.series.push_back(std::move(moved));
    changed();
    return {&to, &to.series.back()};
}

} // namespace corvane::rtmsim
