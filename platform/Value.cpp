#include "Value.h"

#include <algorithm>

namespace corvane {

namespace {

bool keyLess(const Member& m, std::string_view key) {
    return m.key < key;
}

// Up to this many members a scan that compares lengths first beats a binary
// search of byte-order comparisons: a record's keys mostly share their first
// bytes ("task_..."), but rarely their length.
constexpr std::size_t scanLimit = 16;

template <typename Members>
auto findIn(Members& members, std::string_view key) -> decltype(&members.begin()->value) {
    if (members.size() <= scanLimit) {
        for (auto& m : members)
            if (m.key.size() == key.size() && std::string_view(m.key) == key)
                return &m.value;
        return nullptr;
    }
    auto it = std::lower_bound(members.begin(), members.end(), key, keyLess);
    return it != members.end() && it->key == key ? &it->value : nullptr;
}

// Room for one more member. A vector grown by doubling leaves up to half of
// it unused, and a database holds tens of thousands of small dictionaries
// for the life of the program: small ones grow by one, large ones (whose
// inserts move their members anyway) by an eighth.
void makeRoom(std::vector<Member>& members) {
    const std::size_t size = members.size();
    if (size < members.capacity())
        return;
    members.reserve(size < scanLimit ? size + 1 : size + size / 8);
}

} // namespace

Dict::Dict(std::initializer_list<Member> members) {
    members_.reserve(members.size());
    for (const Member& m : members)
        set(m.key, m.value);
}

const Value* Dict::find(std::string_view key) const {
    return findIn(members_, key);
}

Value* Dict::find(std::string_view key) {
    return findIn(members_, key);
}

Value& Dict::set(std::string key, Value value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return it->value;
    }
    if (members_.size() == members_.capacity()) {
        const auto at = it - members_.begin();
        makeRoom(members_);
        it = members_.begin() + at;
    }
    return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

Value& Dict::operator[](std::string_view key) {
    if (Value* v = find(key))
        return *v;
    return set(std::string(key), Value());
}

bool Dict::erase(std::string_view key) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key, keyLess);
    if (it == members_.end() || it->key != key)
        return false;
    members_.erase(it);
    return true;
}

void Dict::append(std::string key, Value value) {
    // Built in place: this runs once per member of every JSON object read.
    makeRoom(members_);
#if defined(__cpp_aggregate_paren_init)
    members_.emplace_back(std::move(key), std::move(value));
#else
    Member& member = members_.emplace_back();
    member.key = std::move(key);
    member.value = std::move(value);
#endif
}

void Dict::finishAppending() {
    // Strictly ascending already (the usual case for a parser): one pass.
    if (std::adjacent_find(members_.begin(), members_.end(), [](const Member& a, const Member& b) {
            return a.key >= b.key;
        }) == members_.end())
        return;
    std::stable_sort(members_.begin(), members_.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    // Of equal keys the last one given wins.
    std::vector<Member> unique;
    unique.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key)
            continue;
        unique.push_back(std::move(members_[i]));
    }
    members_ = std::move(unique);
}

bool Dict::operator==(const Dict& other) const {
    return members_ == other.members_;
}

namespace {
// Nesting of value destructors under way on this thread.
thread_local int destroyDepth = 0;
} // namespace

Value::~Value() {
    auto* arr = std::get_if<corvane::Array>(&v_);
    auto* dict = std::get_if<corvane::Dict>(&v_);
    if ((arr == nullptr || arr->empty()) && (dict == nullptr || dict->empty()))
        return;
    // Ordinary trees are taken apart by plain recursion, which is quick; below
    // a modest depth the flat work list takes over, so that destroying a deep
    // tree (a hostile JSON text) still never overflows the stack.
    if (destroyDepth < 64) {
        ++destroyDepth;
        if (arr != nullptr)
            arr->clear();
        else
            dict->clear();
        --destroyDepth;
        return;
    }
    // Move grandchildren into a flat work list so that destroying a deep tree
    // never recurses more than one level.
    std::vector<Value> work;
    auto takeChildren = [&work](Value& v) {
        if (auto* a = std::get_if<corvane::Array>(&v.v_)) {
            for (Value& c : *a)
                if (c.isArray() || c.isDict())
                    work.push_back(std::move(c));
            a->clear();
        } else if (auto* d = std::get_if<corvane::Dict>(&v.v_)) {
            for (Member& m : *d)
                if (m.value.isArray() || m.value.isDict())
                    work.push_back(std::move(m.value));
            d->clear();
        }
    };
    takeChildren(*this);
    while (!work.empty()) {
        Value v = std::move(work.back());
        work.pop_back();
        takeChildren(v);
    }
}

std::string_view Value::stringOr(std::string_view fallback) const {
    const std::string* s = string();
    return s != nullptr ? std::string_view(*s) : fallback;
}

bool Value::toInteger(std::int64_t& out) const {
    if (const auto* i = integer()) {
        out = *i;
        return true;
    }
    if (const auto* d = decimal()) {
        if (auto v = d->toInt64()) {
            out = *v;
            return true;
        }
        return false;
    }
    if (const auto* s = string()) {
        std::string_view t = *s;
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        if (t.empty())
            return false;
        bool negative = false;
        if (t.front() == '-' || t.front() == '+') {
            negative = t.front() == '-';
            t.remove_prefix(1);
        }
        std::int64_t v = 0;
        std::size_t n = 0;
        for (; n < t.size() && t[n] >= '0' && t[n] <= '9'; ++n) {
            if (v > (INT64_MAX - 9) / 10)
                return false;
            v = v * 10 + (t[n] - '0');
        }
        if (n == 0)
            return false;
        out = negative ? -v : v;
        return true;
    }
    return false;
}

const Value* Value::get(std::string_view key) const {
    const corvane::Dict* d = dict();
    return d != nullptr ? d->find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
    corvane::Dict* d = dict();
    return d != nullptr ? d->find(key) : nullptr;
}

const Value* Value::at(std::initializer_list<std::string_view> path) const {
    const Value* v = this;
    for (std::string_view key : path) {
        v = v->get(key);
        if (v == nullptr)
            return nullptr;
    }
    return v;
}

const Value* Value::at(const std::vector<std::string>& path) const {
    const Value* v = this;
    for (const std::string& key : path) {
        v = v->get(key);
        if (v == nullptr)
            return nullptr;
    }
    return v;
}

bool Value::operator==(const Value& other) const {
    return v_ == other.v_;
}

const char* typeName(Value::Type type) {
    switch (type) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Boolean:
        return "Boolean";
    case Value::Type::Integer:
        return "integer";
    case Value::Type::Number:
        return "decimal";
    case Value::Type::String:
        return "string";
    case Value::Type::List:
        return "array";
    case Value::Type::Dictionary:
        return "dictionary";
    }
    return "unknown";
}

} // namespace corvane
