#include "CalCalendarStore.h"

#include "TaskCodec.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

constexpr std::string_view indexFileName = ".corvane-index";
constexpr std::string_view titleFileName = "displayname";
constexpr std::uint32_t rootEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
// No IN_MODIFY: a writer in place ends with IN_CLOSE_WRITE, and reading on
// every write(2) would only find half-written files. todoman links new files
// in (IN_CREATE, no close) and renames edits in (IN_MOVED_TO).
constexpr std::uint32_t folderEvents = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                       IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// A UID that makes a portable file name by itself, as vdirsyncer does.
bool uidMakesFileName(const std::string& uid) {
    if (uid.empty() || uid.front() == '.' || uid.size() > 200)
        return false;
    return std::all_of(uid.begin(), uid.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '+' || c == '-';
    });
}

IndexEntry entryOf(const Location& location, const TaskFile& file) {
    return IndexEntry{location.calendarUid, location.fileName, file.stamp, file.hash};
}

// The title as written, without the line end that `echo` and editors add.
std::string titleFromFile(std::string text) {
    if (text.ends_with('\n'))
        text.pop_back();
    if (text.ends_with('\r'))
        text.pop_back();
    return text;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

} // namespace

CalCalendarStore::CalCalendarStore(std::string rootPath)
    : root_(withoutTrailingSlash(std::move(rootPath))), view_(root_),
      index_(root_ + "/" + std::string(indexFileName)),
      burst_(std::chrono::milliseconds(200), std::chrono::seconds(2)) {
    makeRoot();
    // Watch first, then read: a change between the two is then not lost.
    startWatching();
    std::string problem;
    const StoreIndex::Load loaded = index_.load(problem);
    view_.scanAll();
    if (loaded != StoreIndex::Load::Loaded)
        rebuildIndex(loaded == StoreIndex::Load::Corrupt ? problem : std::string());
}

// Private to the user whatever the umask: the folders it creates on the way
// too, and the root itself even under a umask that takes the owner's bits.
bool CalCalendarStore::makeRoot() {
    if (isDirectory(root_))
        return true;
    for (std::size_t slash = root_.find('/', 1); slash != std::string::npos;
         slash = root_.find('/', slash + 1))
        ::mkdir(root_.substr(0, slash).c_str(), 0700);
    if (::mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST) {
        Log::line("calendar store: cannot create " + root_ + ": " + errnoText(errno));
        return false;
    }
    ::chmod(root_.c_str(), 0700);
    return isDirectory(root_);
}

// The root went away while the store ran (removed, moved): made again, and
// watched again, so that calendars can be made in it.
bool CalCalendarStore::restoreRoot() {
    if (isDirectory(root_))
        return true;
    if (!makeRoot())
        return false;
    Log::line("calendar store: " + root_ + " was gone; made it again");
    if (rootWatch_ >= 0)
        inotify_.remove(rootWatch_);
    rootWatch_ = -1;
    startWatching();
    rescanAll_ = true;
    return true;
}

void CalCalendarStore::startWatching() {
    if (!inotify_.valid()) {
        Log::line("calendar store: " + inotify_.error() + "; changes by other programs go unseen");
        return;
    }
    std::string error;
    if (auto wd = inotify_.add(root_, rootEvents, &error))
        rootWatch_ = *wd;
    else
        Log::line("calendar store: " + error);
    if (auto names = listFolder(root_, nullptr))
        for (const std::string& name : *names)
            if (VdirView::isCalendarFolderName(name) && isDirectory(calendarPath(name)))
                watchFolder(name);
}

// With no index to compare with (the first run, or a file lost or
// unreadable), what is on disk now is taken as known, so that nothing is
// reported deleted; and every task found is reported once as inserted, so
// that one made while the index was lost is not passed over. The owner tells
// the tasks it knows by their UIDs.
void CalCalendarStore::rebuildIndex(const std::string& problem) {
    if (!problem.empty())
        Log::line("calendar store: the index " + index_.path() + " is unreadable (" + problem +
                  "); rebuilding it from the calendars: every task is reported as found, none "
                  "as deleted");
    std::unordered_map<std::string, IndexEntry> entries;
    for (const std::string_view uid : view_.uids())
        if (auto location = winner(uid))
            entries.emplace(uid, entryOf(*location, *view_.file(*location)));
    index_.replaceAll(entries);
    compareAll_ = false;
    reportAllFound_ = true;
}

std::string CalCalendarStore::defaultRoot() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string base = dataHome != nullptr && dataHome[0] == '/'
                                 ? std::string(dataHome)
                                 : homeFolder() + "/.local/share";
    return base + "/corvane/calendars";
}

std::string CalCalendarStore::calendarPath(std::string_view uid) const {
    return root_ + "/" + std::string(uid);
}

// ---- Calendars

std::vector<CalCalendar> CalCalendarStore::calendars() {
    std::vector<CalCalendar> result;
    std::string error;
    const auto names = listFolder(root_, &error);
    if (!names) {
        Log::line("calendar store: " + error);
        return result;
    }
    for (const std::string& name : *names)
        if (auto calendar = calendarWithUID(name))
            result.push_back(std::move(*calendar));
    std::sort(result.begin(), result.end(),
              [](const CalCalendar& a, const CalCalendar& b) { return a.uid < b.uid; });
    return result;
}

std::optional<CalCalendar> CalCalendarStore::calendarWithUID(std::string_view uid) {
    if (!VdirView::isCalendarFolderName(uid) || !isDirectory(calendarPath(uid)))
        return std::nullopt;
    CalCalendar calendar{std::string(uid), std::string(uid)};
    const FileRead title =
        readFile(calendarPath(uid) + "/" + std::string(titleFileName), 64 * 1024);
    if (title.status == FileRead::Status::Ok)
        calendar.title = titleFromFile(title.text);
    else if (title.status == FileRead::Status::Failed)
        Log::line("calendar store: " + title.error + "; using the folder name as title");
    return calendar;
}

CalCalendar CalCalendarStore::calendar() {
    return CalCalendar{makeUuid(), ""};
}

bool CalCalendarStore::saveCalendar(CalCalendar& calendar) {
    if (calendar.uid.empty())
        calendar.uid = makeUuid();
    if (!VdirView::isCalendarFolderName(calendar.uid)) {
        Log::line("calendar store: cannot save calendar \"" + calendar.title +
                  "\": its UID is not a folder name: " + calendar.uid);
        return false;
    }
    const std::string path = calendarPath(calendar.uid);
    if (!restoreRoot())
        return false;
    const bool created = ::mkdir(path.c_str(), 0700) == 0;
    const int error = errno;
    if (!created && (error != EEXIST || !isDirectory(path))) {
        Log::line("calendar store: cannot create " + path + ": " + errnoText(error));
        return false;
    }
    const FileWrite written =
        writeFileAtomically(path, std::string(titleFileName), calendar.title, durability_);
    if (!written.ok) {
        Log::line("calendar store: cannot save the title of calendar " + calendar.uid + ": " +
                  written.error);
        return false;
    }
    watchFolder(calendar.uid);
    if (created)
        view_.addFolder(calendar.uid);
    return true;
}

bool CalCalendarStore::removeCalendar(std::string_view uid) {
    const std::string name(uid);
    if (!VdirView::isCalendarFolderName(name) || !isDirectory(calendarPath(name)))
        return false;
    unwatchFolder(name);
    std::vector<std::string> uids;
    if (const auto* files = view_.folder(name))
        for (const auto& [fileName, file] : *files)
            if (file.holdsTask)
                uids.push_back(file.task.uid);
    std::error_code error;
    std::filesystem::remove_all(calendarPath(name), error);
    // Whatever is left after a failure stays known, and so is not reported.
    view_.scanFolder(name);
    for (const std::string& taskUid : uids)
        recordOwn(taskUid);
    if (error) {
        Log::line("calendar store: cannot remove calendar " + calendarPath(name) + ": " +
                  error.message());
        watchFolder(name);
        return false;
    }
    return true;
}

// ---- Tasks

std::optional<Location> CalCalendarStore::winner(std::string_view uid) const {
    if (view_.isShared(uid)) {
        if (const std::optional<IndexEntry> known = index_.find(std::string(uid))) {
            Location knownLocation{known->calendarUid, known->fileName};
            if (view_.holds(uid, knownLocation))
                return knownLocation;
        }
    }
    return view_.firstHolder(uid);
}

// The store's own change to a task: the index follows, so that it is never
// reported.
void CalCalendarStore::recordOwn(const std::string& uid, std::optional<Location> written) {
    const std::optional<Location> location = written ? written : winner(uid);
    if (location)
        index_.set(uid, entryOf(*location, *view_.file(*location)));
    else
        index_.erase(uid);
    view_.untouch(uid);
}

std::vector<const CalTask*>
CalCalendarStore::taskPointersInCalendars(const std::vector<std::string>& calendarUids) const {
    std::vector<const CalTask*> tasks;
    std::set<std::string_view> seen;
    for (const std::string& calendarUid : calendarUids) {
        if (!seen.insert(calendarUid).second)
            continue;
        const auto* files = view_.folder(calendarUid);
        if (files == nullptr)
            continue;
        for (const auto& [name, file] : *files) {
            if (!file.holdsTask)
                continue;
            // Only a UID two files hold needs the choice between them.
            if (!view_.isShared(file.task.uid) ||
                winner(file.task.uid) == Location{calendarUid, name})
                tasks.push_back(&file.task);
        }
    }
    return tasks;
}

std::vector<CalTask>
CalCalendarStore::tasksInCalendars(const std::vector<std::string>& calendarUids) const {
    std::vector<CalTask> tasks;
    for (const CalTask* task : taskPointersInCalendars(calendarUids))
        tasks.push_back(*task);
    return tasks;
}

std::optional<CalTask> CalCalendarStore::taskWithUID(std::string_view uid) const {
    if (const CalTask* task = findTask(uid))
        return *task;
    return std::nullopt;
}

const CalTask* CalCalendarStore::findTask(std::string_view uid) const {
    if (!view_.isShared(uid)) {
        const TaskFile* file = view_.firstHolderFile(uid);
        return file != nullptr ? &file->task : nullptr;
    }
    const auto location = winner(uid);
    return location ? &view_.file(*location)->task : nullptr;
}

CalTask CalCalendarStore::newTask() {
    CalTask task;
    task.uid = makeUuid();
    return task;
}

// The text a rewrite starts from: the file as it is now (it may carry another
// program's newer additions). Nothing when it no longer holds the task as the
// store last saw it: gone, half-written, another task now, or edited in a
// field the store sets. The rewrite then waits, and the picture catches up
// at once, so that the next collection reports the change and nothing
// another program wrote is overwritten.
std::optional<std::string> CalCalendarStore::rewriteBase(const Location& location,
                                                         const CalTask& known) {
    const std::string path = view_.filePath(location);
    FileRead now = readFile(path, VdirView::maxItemBytes);
    const TaskFile* seen = view_.file(location);
    if (now.status == FileRead::Status::Ok && seen != nullptr && now.stamp == seen->stamp)
        return std::move(now.text);
    std::string why = now.status == FileRead::Status::Ok ? "" : now.error;
    if (now.status == FileRead::Status::Ok) {
        TaskItem item = TaskCodec::read(now.text);
        item.task.calendarUid = location.calendarUid;
        if (item.kind == TaskItem::Kind::Task && item.task == known)
            return std::move(now.text);
        why = item.kind != TaskItem::Kind::Task ? item.problem
              : item.task.uid != known.uid      ? "it holds another task now"
                                                : "another program changed it";
    }
    Log::line("calendar store: not rewriting task " + known.uid + " in " + path + " (" + why +
              "); it is rewritten after that change is collected");
    view_.refreshFile(location);
    return std::nullopt;
}

bool CalCalendarStore::saveTask(const CalTask& task) {
    if (task.uid.empty()) {
        Log::line("calendar store: cannot save task \"" + task.title + "\": it has no UID");
        return false;
    }
    if (!VdirView::isCalendarFolderName(task.calendarUid) ||
        (view_.folder(task.calendarUid) == nullptr &&
         !isDirectory(calendarPath(task.calendarUid)))) {
        Log::line("calendar store: cannot save task " + task.uid + ": no calendar \"" +
                  task.calendarUid + "\"");
        return false;
    }
    const std::optional<Location> current = winner(task.uid);
    std::optional<std::string> base;
    if (current && !(base = rewriteBase(*current, view_.file(*current)->task)))
        return false;
    TaskCodec::Written item = TaskCodec::writeItem(base.value_or(""), task, std::time(nullptr));
    const std::optional<WrittenFile> written = writeTaskFile(task, current, item.text);
    if (!written)
        return false;
    if (current && *current != written->location) {
        std::string error;
        if (!removeFile(view_.filePath(*current), &error))
            Log::line("calendar store: moved task " + task.uid + " but " + error);
        view_.erase(*current);
    }
    TaskFile file;
    file.stamp = written->stamp;
    file.hash = contentHash(item.text);
    file.holdsTask = true;
    file.task = std::move(item.task);
    view_.put(written->location, std::move(file));
    recordOwn(task.uid, written->location);
    return true;
}

// Writes the task's file in place of its current one, or else under a name
// no other file of its calendar holds.
std::optional<CalCalendarStore::WrittenFile>
CalCalendarStore::writeTaskFile(const CalTask& task, const std::optional<Location>& current,
                                const std::string& text) {
    const bool inPlace = current && current->calendarUid == task.calendarUid;
    Location target{task.calendarUid, current                      ? current->fileName
                                      : uidMakesFileName(task.uid) ? task.uid + ".ics"
                                                                   : makeUuid() + ".ics"};
    FileWrite written;
    for (int attempt = 0;; ++attempt) {
        if (inPlace || view_.file(target) == nullptr) {
            written =
                writeFileAtomically(view_.folderPath(target.calendarUid), target.fileName, text,
                                    durability_, inPlace ? Replace::Existing : Replace::Never);
            if (written.ok || !written.nameTaken || attempt >= 8)
                break;
        }
        target.fileName = makeUuid() + ".ics";
    }
    if (!written.ok) {
        Log::line("calendar store: cannot save task " + task.uid + ": " + written.error);
        return std::nullopt;
    }
    return WrittenFile{std::move(target), written.stamp};
}

// Removes the file that is the task. Another file holding the same UID (a
// copy in another calendar) is another program's and stays: it becomes a
// task of its own, reported as inserted at the next collection.
bool CalCalendarStore::removeTask(std::string_view uid) {
    const std::string key(uid);
    const std::optional<Location> location = winner(key);
    if (!location)
        return false;
    std::string error;
    if (!removeFile(view_.filePath(*location), &error)) {
        Log::line("calendar store: cannot remove task " + key + ": " + error);
        recordOwn(key);
        return false;
    }
    view_.erase(*location);
    if (const std::optional<Location> other = view_.firstHolder(key)) {
        Log::line("calendar store: removed task " + key + " from " + view_.filePath(*location) +
                  "; " + view_.filePath(*other) + " holds the same UID and stays");
        index_.erase(key);
        return true;
    }
    recordOwn(key);
    return true;
}

// ---- Change notification

void CalCalendarStore::watchFolder(const std::string& calendarUid) {
    std::string error;
    const auto wd = inotify_.add(calendarPath(calendarUid), folderEvents, &error);
    if (!wd) {
        if (inotify_.valid())
            Log::line("calendar store: " + error);
        return;
    }
    // A folder renamed within the root keeps its watch under the new name.
    if (auto previous = folderOfWatch_.find(*wd);
        previous != folderOfWatch_.end() && previous->second != calendarUid)
        watchOfFolder_.erase(previous->second);
    folderOfWatch_[*wd] = calendarUid;
    watchOfFolder_[calendarUid] = *wd;
}

void CalCalendarStore::unwatchFolder(const std::string& calendarUid) {
    const auto it = watchOfFolder_.find(calendarUid);
    if (it == watchOfFolder_.end())
        return;
    inotify_.remove(it->second);
    folderOfWatch_.erase(it->second);
    watchOfFolder_.erase(it);
}

void CalCalendarStore::readEvents() {
    for (const InotifyWatch::Event& event : inotify_.drain()) {
        if (event.mask & IN_Q_OVERFLOW) {
            rescanAll_ = true;
            burst_.note(BurstTimer::Clock::now());
        } else if (event.wd == rootWatch_) {
            handleRootEvent(event);
        } else {
            handleFolderEvent(event);
        }
    }
}

void CalCalendarStore::handleRootEvent(const InotifyWatch::Event& event) {
    if (!(event.mask & IN_ISDIR) || !VdirView::isCalendarFolderName(event.name))
        return;
    // A new folder may have been filled before its watch existed: scan it.
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && isDirectory(calendarPath(event.name)))
        watchFolder(event.name);
    dirtyFolders_.insert(event.name);
    burst_.note(BurstTimer::Clock::now());
}

void CalCalendarStore::handleFolderEvent(const InotifyWatch::Event& event) {
    const auto it = folderOfWatch_.find(event.wd);
    if (it == folderOfWatch_.end())
        return;
    const std::string folder = it->second;
    if (event.mask & IN_IGNORED) {
        watchOfFolder_.erase(folder);
        folderOfWatch_.erase(it);
    } else if (!(event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        if (!VdirView::isTaskFileName(event.name))
            return;
        dirtyFiles_.insert(Location{folder, event.name});
        burst_.note(BurstTimer::Clock::now());
        return;
    }
    dirtyFolders_.insert(folder);
    burst_.note(BurstTimer::Clock::now());
}

std::optional<std::chrono::steady_clock::time_point> CalCalendarStore::changesDueAt() const {
    return burst_.dueAt();
}

void CalCalendarStore::refreshDirty() {
    if (rescanAll_) {
        if (auto names = listFolder(root_, nullptr))
            for (const std::string& name : *names)
                if (VdirView::isCalendarFolderName(name) && isDirectory(calendarPath(name)))
                    watchFolder(name);
        view_.scanAll();
    } else {
        for (const std::string& folder : dirtyFolders_) {
            if (isDirectory(calendarPath(folder)))
                watchFolder(folder);
            else
                unwatchFolder(folder);
            view_.scanFolder(folder);
        }
        for (const Location& location : dirtyFiles_)
            if (dirtyFolders_.count(location.calendarUid) == 0)
                view_.refreshFile(location);
    }
    rescanAll_ = false;
    dirtyFolders_.clear();
    dirtyFiles_.clear();
    burst_.clear();
}

// A task is deleted when its file went from a calendar that is still there
// and can be read. A calendar folder that vanished (removed, moved out or
// renamed) or cannot be listed says nothing about its tasks: reporting them
// deleted would delete them at the service.
bool CalCalendarStore::deletedFromItsCalendar(const IndexEntry& known) const {
    return view_.folder(known.calendarUid) != nullptr && !view_.isUnlistable(known.calendarUid);
}

// Unchanged content in another folder is a move only when the folder it was
// in is still there: otherwise the folder itself was renamed, and the task
// has not changed.
bool CalCalendarStore::movedBetweenCalendars(const IndexEntry& known, const IndexEntry& now) const {
    return known.calendarUid != now.calendarUid &&
           (view_.folder(known.calendarUid) != nullptr || view_.isUnlistable(known.calendarUid));
}

// Decides what to report for the UIDs whose files changed, and brings the
// index in line with the disk.
TaskChanges CalCalendarStore::compareWithIndex(const std::unordered_set<std::string>& uids) {
    TaskChanges changes;
    for (const std::string& uid : uids) {
        const std::optional<IndexEntry> known = index_.find(uid);
        const std::optional<Location> location = winner(uid);
        if (!location) {
            if (known && deletedFromItsCalendar(*known)) {
                changes.deleted.push_back(uid);
                index_.erase(uid);
            } else if (known && !view_.isUnlistable(known->calendarUid)) {
                index_.erase(uid);
            }
            continue;
        }
        const IndexEntry entry = entryOf(*location, *view_.file(*location));
        if (!known)
            changes.inserted.push_back(uid);
        else if (known->hash != entry.hash || movedBetweenCalendars(*known, entry))
            changes.updated.push_back(uid);
        index_.set(uid, entry);
    }
    std::sort(changes.inserted.begin(), changes.inserted.end());
    std::sort(changes.updated.begin(), changes.updated.end());
    std::sort(changes.deleted.begin(), changes.deleted.end());
    return changes;
}

TaskChanges CalCalendarStore::collectChanges() {
    refreshDirty();
    std::unordered_set<std::string> uids = view_.takeTouched();
    if (std::exchange(compareAll_, false)) {
        for (const std::string_view uid : view_.uids())
            uids.emplace(uid);
        for (const std::string_view uid : index_.uids())
            uids.emplace(uid);
    }
    return compareWithIndex(uids);
}

TaskChanges CalCalendarStore::changesSinceLastRun() {
    rescanAll_ = true;
    TaskChanges changes = collectChanges();
    if (std::exchange(reportAllFound_, false)) {
        std::set<std::string> found(changes.inserted.begin(), changes.inserted.end());
        for (const std::string_view uid : view_.uids())
            found.emplace(uid);
        for (const std::string& uid : changes.updated)
            found.erase(uid);
        changes.inserted.assign(found.begin(), found.end());
    }
    return changes;
}

} // namespace corvane
