#include "QVJsonNode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace corvane {

namespace {

// A container under construction: its next child to build, top down, so
// that each container's storage lies before what it holds.
struct BuildFrame {
    const QVJsonNode* nextElement = nullptr;
    std::size_t firstMember = 0; // in the builder's member order
    std::size_t nextMember = 0;
    std::size_t left = 0;
    Array* array = nullptr;
    Dict* dict = nullptr;
};

// Builds a value top down; an object's members go into its dictionary in
// key order, the last of equal keys only, so the dictionary never sorts.
class ValueBuilder {
  public:
    Value build(const QVJsonNode& root);

  private:
    // The order an object's members go in: its keys as read, and which
    // members go into the dictionary in which order.
    struct Shape {
        std::vector<std::string> keys;
        std::vector<std::uint32_t> order;
    };
    static constexpr std::size_t largestRememberedShape = 64;

    void open(Value& container, const QVJsonNode& node);
    void orderMembers(std::span<const QVJsonMember> members);
    static bool fits(const Shape& shape, std::span<const QVJsonMember> members);

    std::vector<BuildFrame> frames_;
    // The members of the open objects, each object's in key order.
    std::vector<const QVJsonMember*> order_;
    // Replies repeat a few object shapes thousands of times: each is sorted
    // once.
    std::array<Shape, 8> shapes_;
};

Value scalarValue(const QVJsonNode& node) {
    switch (node.type()) {
    case Value::Type::Boolean:
        return Value(node.boolean());
    case Value::Type::Number:
        return Value(*node.decimal());
    case Value::Type::String:
        return Value(node.stringOr(""));
    default:
        return Value();
    }
}

// An empty container with room for all its entries, so that they never move
// while frames point into it.
Value emptyContainer(const QVJsonNode& node) {
    if (node.isDict()) {
        Dict dict;
        dict.reserve(node.members().size());
        return Value(std::move(dict));
    }
    Array array;
    array.reserve(node.elements().size());
    return Value(std::move(array));
}

bool isContainer(const QVJsonNode& node) {
    return node.isArray() || node.isDict();
}

bool keyBefore(const QVJsonMember* a, const QVJsonMember* b) {
    return a->key.stringOr("") < b->key.stringOr("");
}

Value ValueBuilder::build(const QVJsonNode& root) {
    if (!isContainer(root))
        return scalarValue(root);
    Value result = emptyContainer(root);
    open(result, root);
    while (!frames_.empty()) {
        BuildFrame& frame = frames_.back();
        if (frame.left == 0) {
            if (frame.dict != nullptr)
                order_.resize(frame.firstMember);
            frames_.pop_back();
            continue;
        }
        --frame.left;
        // Opening a child's frame may move frame; it is not used after.
        if (frame.dict != nullptr) {
            const QVJsonMember& member = *order_[frame.nextMember++];
            Dict& dict = *frame.dict;
            const bool nested = isContainer(member.value);
            dict.append(std::string(member.key.stringOr("")),
                        nested ? emptyContainer(member.value) : scalarValue(member.value));
            if (nested)
                open(std::prev(dict.end())->value, member.value);
        } else {
            const QVJsonNode& element = *frame.nextElement++;
            Array& array = *frame.array;
            if (isContainer(element))
                open(array.emplace_back(emptyContainer(element)), element);
            else
                array.push_back(scalarValue(element));
        }
    }
    return result;
}

void ValueBuilder::open(Value& container, const QVJsonNode& node) {
    BuildFrame frame;
    if (node.isDict()) {
        frame.dict = container.dict();
        frame.firstMember = frame.nextMember = order_.size();
        orderMembers(node.members());
        frame.left = order_.size() - frame.nextMember;
    } else {
        frame.array = container.array();
        frame.nextElement = node.elements().data();
        frame.left = node.elements().size();
    }
    frames_.push_back(frame);
}

// Appends the members to order_ sorted by key, equal keys in reading order,
// then drops all but the last of equal keys.
void ValueBuilder::orderMembers(std::span<const QVJsonMember> members) {
    if (members.empty())
        return;
    const std::string_view firstKey = members.front().key.stringOr("");
    Shape& shape = shapes_[(members.size() * 31 +
                            (firstKey.empty() ? 0 : static_cast<unsigned char>(firstKey[0]))) %
                           shapes_.size()];
    if (fits(shape, members)) {
        for (std::uint32_t k : shape.order)
            order_.push_back(&members[k]);
        return;
    }
    const std::size_t first = order_.size();
    for (const QVJsonMember& member : members)
        order_.push_back(&member);
    const auto begin = order_.begin() + static_cast<std::ptrdiff_t>(first);
    if (members.size() > 32) {
        std::stable_sort(begin, order_.end(), keyBefore);
    } else {
        // Insertion sort: objects are small, and often already in order.
        for (auto it = begin + 1; it < order_.end(); ++it)
            for (auto k = it; k != begin && keyBefore(*k, *(k - 1)); --k)
                std::iter_swap(k, k - 1);
    }
    auto kept = begin;
    for (auto it = begin; it != order_.end(); ++it) {
        if (it + 1 != order_.end() && (*(it + 1))->key.stringOr("") == (*it)->key.stringOr(""))
            continue;
        *kept++ = *it;
    }
    order_.erase(kept, order_.end());

    if (members.size() > largestRememberedShape)
        return;
    shape.keys.clear();
    for (const QVJsonMember& member : members)
        shape.keys.emplace_back(member.key.stringOr(""));
    shape.order.clear();
    for (auto it = order_.begin() + static_cast<std::ptrdiff_t>(first); it != order_.end(); ++it)
        shape.order.push_back(static_cast<std::uint32_t>(*it - members.data()));
}

bool ValueBuilder::fits(const Shape& shape, std::span<const QVJsonMember> members) {
    if (shape.keys.size() != members.size())
        return false;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (shape.keys[i] != members[i].key.stringOr(""))
            return false;
    return true;
}

} // namespace

const QVJsonNode* QVJsonNode::get(std::string_view key) const {
    const std::span<const QVJsonMember> all = members();
    // From the end: of equal keys the last one counts.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->key.stringOr("") == key)
            return &it->value;
    return nullptr;
}

const QVJsonNode* QVJsonNode::at(std::initializer_list<std::string_view> path) const {
    const QVJsonNode* node = this;
    for (std::string_view key : path) {
        node = node->get(key);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

Value QVJsonNode::toValue() const {
    return ValueBuilder().build(*this);
}

} // namespace corvane
