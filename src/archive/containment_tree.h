// A tree of values arranged by a child detector: a new node goes below the
// deepest node that detects it, or becomes a new root.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norvik {

template <class T>
class enode_base {
 public:
  virtual ~enode_base() = default;
  virtual const T& value() const = 0;

  // Children in insertion order; the node owns them.
  const std::vector<std::unique_ptr<enode_base>>& children() const {
    return children_;
  }
  enode_base& addChild(std::unique_ptr<enode_base> child) {
    children_.push_back(std::move(child));
    return *children_.back();
  }

  // True when node lies anywhere below this node.
  bool hasDescendant(const enode_base* node) const {
    for (const auto& child : children_) {
      if (child.get() == node || child->hasDescendant(node)) return true;
    }
    return false;
  }

  // Calls visit for every node below this one, depth-first, children in
  // insertion order.
  template <class Visit>
  void forEachDescendant(Visit visit) const {
    for (const auto& child : children_) {
      visit(*child);
      child->forEachDescendant(visit);
    }
  }

 private:
  std::vector<std::unique_ptr<enode_base>> children_;
};

template <class T>
class enode : public enode_base<T> {
 public:
  explicit enode(const T& value) : value_(value) {}
  const T& value() const override { return value_; }

 private:
  T value_;
};

// The tree is itself a node whose children are the roots. Detector(parent,
// child) tells whether child belongs below parent; Linker(value, key) tells
// whether a value answers to key.
template <class T, bool (*Detector)(const T&, const T&),
          bool (*Linker)(const T&, const std::string&)>
class enode_tree : public enode_base<T> {
 public:
  typedef enode_base<T> node;

  const T& value() const override { return empty_; }

  // Places value below the deepest node that detects it, or as a new root.
  const node& insert(const T& value) {
    auto fresh = std::make_unique<enode<T>>(value);
    for (const auto& root : this->children()) {
      if (Detector(root->value(), value)) {
        return descend(*root, std::move(fresh));
      }
    }
    return this->addChild(std::move(fresh));
  }

  // The first node answering to key: each root itself, else depth-first
  // below it; null when none does. The tree keeps ownership.
  const node* find(const std::string& key) const {
    for (const auto& root : this->children()) {
      if (Linker(root->value(), key)) return root.get();
      if (const node* hit = findBelow(*root, key)) return hit;
    }
    return nullptr;
  }

 private:
  static const node& descend(node& at, std::unique_ptr<node> fresh) {
    for (const auto& child : at.children()) {
      if (Detector(child->value(), fresh->value())) {
        return descend(*child, std::move(fresh));
      }
    }
    return at.addChild(std::move(fresh));
  }

  static const node* findBelow(const node& at, const std::string& key) {
    for (const auto& child : at.children()) {
      if (Linker(child->value(), key)) return child.get();
      if (const node* hit = findBelow(*child, key)) return hit;
    }
    return nullptr;
  }

  T empty_{};
};

}  // namespace norvik
