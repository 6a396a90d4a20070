#pragma once

#include "platform/Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The reader's values between reading and building. Nodes stand for values
// read but not built yet; a closed container's node lists its children.
//
// A container is built when it closes if it is an array element or the whole
// document, and then top down: its own storage first, then each child's in
// the order a walk of the tree visits them. Built bottom up, children would
// lie in the heap before their parents and in shuffled order, and every later
// walk of the tree (the program's, the writer's, the destructor's) would pay
// for it in cache misses.
class QVJsonTree {
  public:
    enum class Kind : std::uint8_t { String, Number, True, False, Null, List, Object, Built };
    struct Node {
        // String: where its bytes are (in decoded() when decoded is set);
        // Number, Built: index of the decimal or built value; List, Object:
        // first entry of its children list.
        std::size_t offset = 0;
        // String: bytes; List, Object: children (for an object, the key
        // nodes of its members in key order, each followed by its value).
        std::size_t length = 0;
        Kind kind = Kind::Null;
        bool decoded = false;
    };
    // How far each store reached when a container opened; what the container
    // adds is released once it is built.
    struct Marks {
        std::size_t nodes = 0, children = 0, built = 0, numbers = 0, decoded = 0;
    };

    void reset(const char* input, std::size_t inputSize);
    void mark(Marks& marks) const;

    // Takes the fields one by one: a node the caller has just written field
    // by field, copied whole, would make the copy wait for those stores.
    std::size_t add(std::size_t offset, std::size_t length, Kind kind, bool decoded) {
        if (count_ == capacity_)
            grow();
        Node& added = nodes_[count_];
        added.offset = offset;
        added.length = length;
        added.kind = kind;
        added.decoded = decoded;
        return count_++;
    }
    std::size_t addNumber(const Decimal& number);
    Node& node(std::size_t index) { return nodes_[index]; }
    const Node& node(std::size_t index) const { return nodes_[index]; }
    std::size_t size() const { return count_; }
    // Strings that held escapes are decoded here by the scanner.
    std::string& decoded() { return decoded_; }
    std::string_view text(const Node& node) const {
        return std::string_view((node.decoded ? decoded_.data() : input_) + node.offset,
                                node.length);
    }

    // Gives a closed container its children, in the order they are built.
    void setChildren(std::size_t container, const std::size_t* first, const std::size_t* last);
    // Builds the closed container and everything under it, releases what
    // they held, and leaves the container's node standing for the result.
    void build(std::size_t container, const Marks& opened);
    // Drops everything added since marks were taken.
    void release(const Marks& marks);
    // The value of a node: built, or made now (a scalar).
    Value take(std::size_t index);

  private:
    struct BuildFrame {
        Dict* dict; // the container being filled: one of these two
        Array* array;
        std::size_t next; // in children_
        std::size_t end;
    };

    void grow(std::size_t atLeast = 0);
    static Value emptyContainer(const Node& node);
    void open(Value& container, const Node& node);
    void buildMember(Dict& dict, std::size_t key);
    void buildElement(Array& array, std::size_t index);

    const char* input_ = nullptr;
    // Nodes in a plain array: adding one is the reader's most frequent step.
    std::unique_ptr<Node[]> nodes_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::size_t> children_;
    std::vector<Value> built_;
    std::vector<Decimal> numbers_;
    std::string decoded_;
    std::vector<BuildFrame> frames_;
};

} // namespace corvane
