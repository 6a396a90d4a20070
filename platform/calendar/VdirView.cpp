/*
 * Keeps an in-memory picture of a vdir root: each calendar folder's .ics files with their stamp,
 * hash and parsed task, plus an index from task UID to the files holding it. Scans list folders
 * and read only files whose stamp changed. Writes go through store, erase and dropFolder, which
 * keep holders_ (pointers to entries of folders_) and copies_ (UIDs held by two or more files) in
 * step through linkHolder and unlinkHolder. Those two record every affected UID in touched_, and
 * changes_ grows with each edit. An entry must be unlinked before it is replaced or erased, or
 * holders_ would point at a dead or changed node.
 */
#include "VdirView.h"

#include "TaskCodec.h"
#include "platform/Log.h"

#include <algorithm>
#include <set>

namespace corvane {

VdirView::VdirView(std::string root) : root_(std::move(root)) {}

std::string VdirView::folderPath(const std::string& calendarUid) const {
    return root_ + "/" + calendarUid;
}

std::string VdirView::filePath(const Location& location) const {
    return root_ + "/" + location.calendarUid + "/" + location.fileName;
}

// Rejects empty names, dot-names (".git", and also "." and ".."), names over 255 bytes, and names
// with '/' or NUL, so a name is always one path component.
bool VdirView::isCalendarFolderName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// "work.ics" passes; ".ics" fails on its leading dot.
bool VdirView::isTaskFileName(std::string_view name) {
    return isCalendarFolderName(name) && name.ends_with(".ics");
}

void VdirView::scanAll() {
    std::string error;
    const auto names = listFolder(root_, &error);
    // When the root cannot be listed, every known folder is kept as it was.
    if (!names) {
        Log::line("calendar store: " + error);
        return;
    }
    std::set<std::string> seen;
    for (const std::string& name : *names) {
        // A listed name that is not a directory counts as not seen, so the loop below drops it if
        // it was known.
        if (isCalendarFolderName(name) && isDirectory(folderPath(name))) {
            seen.insert(name);
            scanFolder(name);
        }
    }
    // Iterates a copy of the names because dropFolder erases from folders_.
    for (const std::string& name : folderNames())
        if (seen.count(name) == 0)
            dropFolder(name);
}

void VdirView::scanFolder(const std::string& calendarUid) {
    // A folder that is gone loses its unlistable mark too, so it logs afresh if it comes back.
    if (!isDirectory(folderPath(calendarUid))) {
        unlistable_.erase(calendarUid);
        dropFolder(calendarUid);
        return;
    }
    std::string error;
    const auto names = listFolder(folderPath(calendarUid), &error);
    if (!names) {
        // Its tasks are there, only out of sight: what was known stays known.
        if (unlistable_.insert(calendarUid).second)
            Log::line("calendar store: " + error +
                      "; its tasks are left as they were until it can be read");
        return;
    }
    if (unlistable_.erase(calendarUid) != 0)
        Log::line("calendar store: " + folderPath(calendarUid) + " can be read again");
    // Registers the folder even when it holds no .ics files.
    addFolder(calendarUid);
    std::set<std::string> seen;
    for (const std::string& name : *names) {
        if (isTaskFileName(name)) {
            seen.insert(name);
            refreshFile({calendarUid, name});
        }
    }
    // Collected first: erase() removes from this same map, which would break the loop's iterator.
    std::vector<std::string> gone;
    for (const auto& [name, file] : folders_[calendarUid])
        if (seen.count(name) == 0)
            gone.push_back(name);
    for (const std::string& name : gone)
        erase({calendarUid, name});
}

void VdirView::refreshFile(const Location& location) {
    const std::string path = filePath(location);
    const TaskFile* known = file(location);
    // No stamp means missing or not a regular file; either way the entry goes.
    const auto stamp = statRegularFile(path);
    if (!stamp) {
        erase(location);
        return;
    }
    // An unchanged stamp skips reading and parsing.
    if (known != nullptr && known->stamp == *stamp)
        return;
    FileRead read = readFile(path, maxItemBytes);
    if (read.status == FileRead::Status::Missing) {
        erase(location);
        return;
    }
    TaskItem item;
    if (read.status == FileRead::Status::Ok)
        item = TaskCodec::read(read.text);
    else
        item.problem = read.error;
    TaskFile next;
    next.stamp = read.status == FileRead::Status::Ok ? read.stamp : *stamp;
    next.hash = contentHash(read.text);
    switch (item.kind) {
    case TaskItem::Kind::Task:
        if (!item.problem.empty())
            Log::line("calendar store: " + path + ": " + item.problem);
        next.holdsTask = true;
        next.task = std::move(item.task);
        next.task.calendarUid = location.calendarUid;
        break;
    case TaskItem::Kind::NotATask:
        break; // an event or a journal entry: not ours to read
    case TaskItem::Kind::Unreadable:
        if (known != nullptr && known->holdsTask) {
            Log::line("calendar store: cannot read " + path + " (" + item.problem +
                      "); keeping the task it held until it reads again");
            // Old hash and task are kept with the new stamp; the file is read again only once its
            // stamp moves.
            next.hash = known->hash;
            next.holdsTask = true;
            next.task = known->task;
        } else {
            Log::line("calendar store: skipping " + path + ": " + item.problem);
        }
        break;
    }
    store(location, std::move(next));
}

void VdirView::addFolder(const std::string& calendarUid) {
    // Counts a change only when the folder is new.
    if (folders_.try_emplace(calendarUid).second)
        ++changes_;
}

void VdirView::put(const Location& location, TaskFile file) {
    addFolder(location.calendarUid);
    store(location, std::move(file));
}

void VdirView::store(const Location& location, TaskFile file) {
    // Counts a change even when the new TaskFile equals the old one.
    ++changes_;
    auto& files = folders_[location.calendarUid];
    auto it = files.find(location.fileName);
    if (it != files.end()) {
        // Unlinked first: the holders' key views the old task's UID.
        if (it->second.holdsTask)
            unlinkHolder(*it, location);
        it->second = std::move(file);
    } else {
        it = files.emplace(location.fileName, std::move(file)).first;
    }
    // Linking follows the move, so the index sees the new task's UID.
    if (it->second.holdsTask)
        linkHolder(*it, location);
}

void VdirView::erase(const Location& location) {
    const auto folderIt = folders_.find(location.calendarUid);
    if (folderIt == folders_.end())
        return;
    const auto it = folderIt->second.find(location.fileName);
    if (it == folderIt->second.end())
        return;
    ++changes_;
    // Unlinked before the node is freed, since holders_ may point at it.
    if (it->second.holdsTask)
        unlinkHolder(*it, location);
    folderIt->second.erase(it);
}

void VdirView::dropFolder(const std::string& calendarUid) {
    const auto folderIt = folders_.find(calendarUid);
    if (folderIt == folders_.end())
        return;
    ++changes_;
    // Every task file of the folder is unlinked before the map holding their nodes is destroyed.
    for (const FileEntry& file : folderIt->second)
        if (file.second.holdsTask)
            unlinkHolder(file, {calendarUid, file.first});
    folders_.erase(folderIt);
}

const VdirView::FileEntry* VdirView::entry(const Location& location) const {
    const auto folderIt = folders_.find(location.calendarUid);
    if (folderIt == folders_.end())
        return nullptr;
    const auto it = folderIt->second.find(location.fileName);
    return it == folderIt->second.end() ? nullptr : &*it;
}

const TaskFile* VdirView::file(const Location& location) const {
    const FileEntry* found = entry(location);
    return found == nullptr ? nullptr : &found->second;
}

// copies_ has an entry only for UIDs held by two or more files; otherwise holders_ gives the
// single holder, if any.
std::vector<Location> VdirView::holders(std::string_view uid) const {
    if (const auto copies = copies_.find(uid); copies != copies_.end())
        return copies->second;
    if (const auto location = firstHolder(uid))
        return {*location};
    return {};
}

std::optional<Location> VdirView::firstHolder(std::string_view uid) const {
    const FileEntry* first = holders_.find(uid);
    if (first == nullptr)
        return std::nullopt;
    // The folder comes from task.calendarUid, which refreshFile sets to the folder name.
    return Location{first->second.task.calendarUid, first->first};
}

bool VdirView::holds(std::string_view uid, const Location& location) const {
    if (const auto copies = copies_.find(uid); copies != copies_.end())
        return std::find(copies->second.begin(), copies->second.end(), location) !=
               copies->second.end();
    const FileEntry* first = holders_.find(uid);
    return first != nullptr && first->first == location.fileName &&
           first->second.task.calendarUid == location.calendarUid;
}

const std::map<std::string, TaskFile>* VdirView::folder(const std::string& calendarUid) const {
    const auto it = folders_.find(calendarUid);
    return it == folders_.end() ? nullptr : &it->second;
}

std::vector<std::string> VdirView::folderNames() const {
    std::vector<std::string> names;
    names.reserve(folders_.size());
    for (const auto& [name, files] : folders_)
        names.push_back(name);
    return names;
}

void VdirView::unlinkHolder(const FileEntry& file, const Location& location) {
    const std::string& uid = file.second.task.uid;
    touched_.insert(uid);
    const auto copies = copies_.find(uid);
    if (copies == copies_.end()) {
        // Erases only when this entry is the indexed one.
        if (holders_.find(uid) == &file)
            holders_.erase(uid);
        return;
    }
    std::vector<Location>& locations = copies->second;
    std::erase(locations, location);
    // The new first holder is looked up before copies_.erase, which destroys `locations`.
    const FileEntry* first = locations.empty() ? nullptr : entry(locations.front());
    // With one location left the UID is no longer shared; the remaining file becomes the sole
    // holder below.
    if (locations.size() <= 1)
        copies_.erase(copies);
    // The table's key is the UID inside the entry it holds: another holder's
    // from now on.
    if (first != nullptr)
        holders_.set(first);
    else
        holders_.erase(uid);
}

void VdirView::linkHolder(const FileEntry& file, const Location& location) {
    const std::string& uid = file.second.task.uid;
    touched_.insert(uid);
    const FileEntry* known = holders_.find(uid);
    if (known == nullptr) {
        holders_.set(&file);
        return;
    }
    // Relinking the entry already indexed changes nothing.
    if (known == &file)
        return;
    std::vector<Location>& locations = copies_[uid];
    // On the first copy, the list starts with the holder already indexed.
    if (locations.empty())
        locations.push_back(Location{known->second.task.calendarUid, known->first});
    // Sorted insert keeps path order (calendarUid, then fileName). With "work/b.ics" known and
    // "home/a.ics" added, the list becomes [home/a.ics, work/b.ics].
    const auto at = std::lower_bound(locations.begin(), locations.end(), location);
    if (at != locations.end() && *at == location)
        return;
    locations.insert(at, location);
    // When the new file sorts first, as home/a.ics does, it replaces the indexed holder.
    if (locations.front() == location)
        holders_.set(&file);
    std::string paths;
    for (const Location& holder : locations)
        paths += (paths.empty() ? "" : ", ") + filePath(holder);
    Log::line("calendar store: more than one file holds the task UID " + uid + ": " + paths +
              "; the one already known is used, else the first by path");
}

} // namespace corvane
