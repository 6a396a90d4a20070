#include "ProgramDatabase.h"

#include "DatabaseLock.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <cstring>
#include <functional>
#include <utility>

namespace corvane {

namespace {

std::shared_ptr<const Value> emptyRoot() {
    return std::make_shared<Value>(Dict{});
}

} // namespace

ProgramDatabase::ProgramDatabase(std::string path) : path_(std::move(path)) {}

// The library's string hash, and FNV-1a over eight bytes at a time: two
// unrelated functions, so that two versions of the file that differ are
// not taken for one.
ProgramDatabase::Fingerprint ProgramDatabase::Fingerprint::of(std::string_view bytes) {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t fnv = 0xcbf29ce484222325ULL;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        fnv = (fnv ^ word) * prime;
    }
    for (; i < bytes.size(); ++i)
        fnv = (fnv ^ static_cast<unsigned char>(bytes[i])) * prime;
    return {bytes.size(), std::hash<std::string_view>()(bytes), fnv};
}

// One line for reads and skipped writes alike, so that an agent running
// before the panel ever did logs it once, not at every step.
std::string ProgramDatabase::missingMessage() const {
    return "The program database " + path_ +
           " does not exist; it reads as empty, and changes are not written until the "
           "settings panel creates it";
}

void ProgramDatabase::report(const std::string& problem) {
    if (problem == lastProblem_)
        return;
    lastProblem_ = problem;
    Log::line(problem);
}

// Parses what was read into the snapshot; a file that is not a property list
// with a dictionary at its root is kept as an empty, corrupt snapshot so that
// it is neither parsed nor reported again while it stays the same.
void ProgramDatabase::load(DatabaseFile::Contents& contents) {
    PropertyList::Parsed parsed = PropertyList::parse(contents.bytes);
    if (parsed.ok() && !parsed.value.isDict())
        parsed.error =
            std::string("its root is ") + typeName(parsed.value.type()) + ", not a dictionary";
    snapshot_.corrupt = !parsed.ok();
    snapshot_.problem = std::move(parsed.error);
    snapshot_.root =
        std::make_shared<Value>(snapshot_.corrupt ? Value(Dict{}) : std::move(parsed.value));
    snapshot_.stamp = contents.stamp;
    snapshot_.bytes = Fingerprint::of(contents.bytes);
    snapshot_.valid = true;
}

std::shared_ptr<const Value> ProgramDatabase::read() {
    const DatabaseFile::Stamped current = DatabaseFile::stamp(path_);
    if (current.state == DatabaseFile::State::Present && snapshot_.valid &&
        current.stamp == snapshot_.stamp)
        return snapshot_.root;
    DatabaseFile::Contents contents = DatabaseFile::read(path_);
    if (contents.state != DatabaseFile::State::Present) {
        snapshot_ = Snapshot();
        report(contents.state == DatabaseFile::State::Missing
                   ? missingMessage()
                   : "Cannot read the program database: " + contents.error +
                         "; reading it as empty");
        return emptyRoot();
    }
    load(contents);
    if (snapshot_.corrupt)
        report("The program database " + path_ + " is not a valid property list (" +
               snapshot_.problem + "); reading it as empty");
    else
        lastProblem_.clear();
    return snapshot_.root;
}

// Reads the file under the lock. Reuses the snapshot only when the bytes are
// the same: a lost update must not hang on how fine the file times are.
ProgramDatabase::Current ProgramDatabase::readForUpdate(WhenMissing whenMissing,
                                                        std::shared_ptr<const Value>& root) {
    DatabaseFile::Contents contents = DatabaseFile::read(path_);
    if (contents.state == DatabaseFile::State::Missing) {
        snapshot_ = Snapshot();
        if (whenMissing == WhenMissing::Skip) {
            report(missingMessage());
            return Current::Refused;
        }
        root = emptyRoot();
        return Current::Read;
    }
    if (contents.state == DatabaseFile::State::Unreadable) {
        Log::line("Cannot read the program database: " + contents.error +
                  "; the change is not written");
        return Current::Refused;
    }
    if (snapshot_.valid && snapshot_.bytes == Fingerprint::of(contents.bytes))
        snapshot_.stamp = contents.stamp;
    else
        load(contents);
    if (!snapshot_.corrupt) {
        root = snapshot_.root;
        return Current::Read;
    }
    return setAsideCorrupt(whenMissing, root);
}

// A corrupt file may still hold the user's token and pending changes: it is
// never overwritten.
ProgramDatabase::Current ProgramDatabase::setAsideCorrupt(WhenMissing whenMissing,
                                                          std::shared_ptr<const Value>& root) {
    const std::string what =
        "The program database " + path_ + " is not a valid property list (" + snapshot_.problem;
    if (whenMissing == WhenMissing::Skip) {
        Log::line(what + "); it is left as it is and the change is not written");
        return Current::Refused;
    }
    std::string error;
    const auto aside = DatabaseFile::moveAside(path_, error);
    if (!aside) {
        Log::line(what + "); " + error + ", so the change is not written");
        return Current::Refused;
    }
    Log::line(what + "); moved it aside to " + *aside + " and started an empty database");
    snapshot_ = Snapshot();
    root = emptyRoot();
    return Current::Read;
}

bool ProgramDatabase::update(const std::function<bool(Value& root)>& change,
                             WhenMissing whenMissing) {
    // The agent never creates the database, not even its lock file.
    if (whenMissing == WhenMissing::Skip &&
        DatabaseFile::stamp(path_).state == DatabaseFile::State::Missing) {
        report(missingMessage());
        return false;
    }
    std::string error;
    const auto lock = DatabaseLock::acquire(lockPath(), lockTimeout_, error);
    if (!lock) {
        Log::line("Cannot lock the program database: " + error + "; the change is not written");
        return false;
    }
    std::shared_ptr<const Value> current;
    if (readForUpdate(whenMissing, current) != Current::Read)
        return false;
    const std::size_t sizeHint = snapshot_.bytes.size;
    std::shared_ptr<Value> root;
    Snapshot taken;
    if (current != nullptr && current == snapshot_.root && current.use_count() == 2) {
        // Nobody but the snapshot holds this version: it is changed in place
        // instead of copied (a copy of the whole tree for every write would
        // cost as much as the write, and double the memory at its peak).
        // Until the write succeeds the snapshot no longer shows the file, so
        // a failed change leaves the next read to parse it again.
        current.reset();
        taken = std::move(snapshot_);
        snapshot_ = Snapshot();
        root = std::move(taken.root);
    } else {
        root = std::make_shared<Value>(*current);
        current.reset();
    }
    if (!change(*root)) {
        if (taken.valid)
            keepIfUnchanged(std::move(taken), std::move(root));
        return false;
    }
    return write(std::move(root), sizeHint);
}

// A declined change may have changed the tree half-way. When it still
// writes out as the very bytes the file holds, it is the file's tree, and
// serialising it costs less than the parse the next read would need.
void ProgramDatabase::keepIfUnchanged(Snapshot taken, std::shared_ptr<Value> root) {
    const PropertyList::Serialized serialized = PropertyList::serialize(*root, taken.bytes.size);
    if (!serialized.ok() || Fingerprint::of(serialized.text) != taken.bytes)
        return;
    taken.root = std::move(root);
    snapshot_ = std::move(taken);
}

bool ProgramDatabase::write(std::shared_ptr<Value> root, std::size_t sizeHint) {
    PropertyList::Serialized serialized = PropertyList::serialize(*root, sizeHint);
    if (!serialized.ok()) {
        Log::line("Cannot write the program database " + path_ + ": " + serialized.error +
                  "; the change is not written");
        return false;
    }
    const DatabaseFile::Written written = DatabaseFile::replace(path_, serialized.text);
    if (!written.ok()) {
        Log::line("Cannot write the program database: " + written.error +
                  "; the file is unchanged");
        return false;
    }
    snapshot_.root = std::move(root);
    snapshot_.stamp = written.stamp;
    snapshot_.bytes = Fingerprint::of(serialized.text);
    snapshot_.valid = true;
    snapshot_.corrupt = false;
    snapshot_.problem.clear();
    lastProblem_.clear();
    return true;
}

const Value* valueAtPath(const Value& root, std::initializer_list<std::string_view> path) {
    return root.at(path);
}

Value* mutableValueAtPath(Value& root, std::initializer_list<std::string_view> path) {
    Value* v = &root;
    for (std::string_view key : path) {
        v = v->get(key);
        if (v == nullptr)
            return nullptr;
    }
    return v;
}

namespace {

// The dictionary that holds the last key of path, or nullptr.
Dict* parentDict(Value& root, std::initializer_list<std::string_view> path) {
    if (path.size() == 0)
        return nullptr;
    Value* v = &root;
    for (auto it = path.begin(); it + 1 != path.end(); ++it) {
        v = v->get(*it);
        if (v == nullptr)
            return nullptr;
    }
    return v->dict();
}

} // namespace

bool setValueAtPath(Value& root, std::initializer_list<std::string_view> path, Value value) {
    Dict* parent = parentDict(root, path);
    if (parent == nullptr)
        return false;
    parent->set(std::string(*(path.end() - 1)), std::move(value));
    return true;
}

bool removeValueAtPath(Value& root, std::initializer_list<std::string_view> path) {
    Dict* parent = parentDict(root, path);
    return parent != nullptr && parent->erase(*(path.end() - 1));
}

} // namespace corvane
