#include "QVJsonTree.h"

#include <algorithm>
#include <iterator>

namespace corvane {

namespace {

constexpr std::size_t largeInput = 64 * 1024;
constexpr std::size_t largeInputNodes = 4096;

} // namespace

void QVJsonTree::reset(const char* input, std::size_t inputSize) {
    input_ = input;
    release(Marks{0, 0, 0, 0, 0});
    // Room for the open part of a large document at once. Besides sparing
    // regrowth, a request this large makes malloc merge the small blocks a
    // previous tree left behind before the new tree takes any, and the new
    // tree then lies in address order instead of scattered over them.
    if (inputSize >= largeInput)
        grow(largeInputNodes);
}

void QVJsonTree::grow(std::size_t atLeast) {
    const std::size_t capacity = std::max({atLeast, capacity_ * 2, std::size_t{64}});
    if (capacity <= capacity_)
        return;
    auto grown = std::make_unique<Node[]>(capacity);
    std::copy(nodes_.get(), nodes_.get() + count_, grown.get());
    nodes_ = std::move(grown);
    capacity_ = capacity;
}

void QVJsonTree::mark(Marks& marks) const {
    marks.nodes = count_;
    marks.children = children_.size();
    marks.built = built_.size();
    marks.numbers = numbers_.size();
    marks.decoded = decoded_.size();
}

std::size_t QVJsonTree::addNumber(const Decimal& number) {
    numbers_.push_back(number);
    return add(numbers_.size() - 1, 0, Kind::Number, false);
}

void QVJsonTree::setChildren(std::size_t container, const std::size_t* first,
                             const std::size_t* last) {
    Node& node = nodes_[container];
    node.offset = children_.size();
    node.length = static_cast<std::size_t>(last - first);
    children_.insert(children_.end(), first, last);
}

void QVJsonTree::build(std::size_t container, const Marks& opened) {
    Value result = emptyContainer(nodes_[container]);
    open(result, nodes_[container]);
    while (!frames_.empty()) {
        BuildFrame& frame = frames_.back();
        if (frame.next == frame.end) {
            if (frame.dict != nullptr)
                frame.dict->finishAppending();
            frames_.pop_back();
            continue;
        }
        const std::size_t child = children_[frame.next++];
        // Building a child may open a frame for it; frame is not used after.
        if (frame.dict != nullptr)
            buildMember(*frame.dict, child);
        else
            buildElement(*frame.array, child);
    }
    // The container's own node stays (its parent refers to it); all it
    // covered is released.
    release(Marks{container + 1, opened.children, opened.built, opened.numbers, opened.decoded});
    built_.push_back(std::move(result));
    nodes_[container] = Node{built_.size() - 1, 0, Kind::Built, false};
}

// Storage for all the container's entries at once, so that they never move
// (frames point into it) and lie before everything they hold.
Value QVJsonTree::emptyContainer(const Node& node) {
    if (node.kind == Kind::Object) {
        Dict dict;
        dict.reserve(node.length);
        return Value(std::move(dict));
    }
    Array array;
    array.reserve(node.length);
    return Value(std::move(array));
}

void QVJsonTree::open(Value& container, const Node& node) {
    frames_.push_back(
        BuildFrame{container.dict(), container.array(), node.offset, node.offset + node.length});
}

void QVJsonTree::buildMember(Dict& dict, std::size_t key) {
    const Node& value = nodes_[key + 1];
    if (value.kind == Kind::List || value.kind == Kind::Object) {
        dict.append(std::string(text(nodes_[key])), emptyContainer(value));
        open(std::prev(dict.end())->value, value);
    } else {
        dict.append(std::string(text(nodes_[key])), take(key + 1));
    }
}

void QVJsonTree::buildElement(Array& array, std::size_t index) {
    const Node& value = nodes_[index];
    if (value.kind == Kind::List || value.kind == Kind::Object)
        open(array.emplace_back(emptyContainer(value)), value);
    else if (value.kind == Kind::String)
        array.emplace_back(text(value));
    else
        array.push_back(take(index));
}

void QVJsonTree::release(const Marks& marks) {
    count_ = marks.nodes;
    children_.resize(marks.children);
    built_.erase(built_.begin() + static_cast<std::ptrdiff_t>(marks.built), built_.end());
    numbers_.resize(marks.numbers);
    decoded_.resize(marks.decoded);
}

Value QVJsonTree::take(std::size_t index) {
    const Node& node = nodes_[index];
    switch (node.kind) {
    case Kind::String:
        return Value(text(node));
    case Kind::Number:
        return Value(numbers_[node.offset]);
    case Kind::True:
        return Value(true);
    case Kind::False:
        return Value(false);
    case Kind::Built:
        return std::move(built_[node.offset]);
    case Kind::Null:
    case Kind::List:
    case Kind::Object:
        break;
    }
    return Value();
}

} // namespace corvane
