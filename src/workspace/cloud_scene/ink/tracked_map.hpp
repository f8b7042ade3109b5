#pragma once
// An ordered map that notes which keys came or went since its owner last looked, so a
// set derived from its keys follows one change at a time instead of walking it all.
// Values change in place unnoted: only the keys count.
#include <cstddef>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace workspace::cloud_scene {

template <class K, class V>
class TrackedMap {
    using Map = std::map<K, V>;

public:
    using key_type = K;
    using mapped_type = V;
    using value_type = typename Map::value_type;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    // Past this many unread keys the note is dropped and the owner rebuilds once.
    static constexpr std::size_t NOTE_LIMIT = 256;

    TrackedMap() = default;
    TrackedMap(const TrackedMap&) = default;
    TrackedMap(TrackedMap&&) noexcept = default;
    // A map put in place of another changes keys its owner cannot tell apart.
    TrackedMap& operator=(const TrackedMap& other) {
        map_ = other.map_;
        noted_.clear();
        whole_ = true;
        return *this;
    }
    TrackedMap& operator=(TrackedMap&& other) noexcept {
        map_ = std::move(other.map_);
        noted_.clear();
        whole_ = true;
        return *this;
    }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    iterator find(const K& key) { return map_.find(key); }
    const_iterator find(const K& key) const { return map_.find(key); }
    bool contains(const K& key) const { return map_.contains(key); }
    V& at(const K& key) { return map_.at(key); }
    const V& at(const K& key) const { return map_.at(key); }

    V& operator[](const K& key) {
        auto [it, added] = map_.try_emplace(key);
        if (added) note(key);
        return it->second;
    }
    template <class T>
    std::pair<iterator, bool> insert_or_assign(const K& key, T&& value) {
        auto result = map_.insert_or_assign(key, std::forward<T>(value));
        if (result.second) note(key);
        return result;
    }
    iterator erase(iterator it) {
        note(it->first);
        return map_.erase(it);
    }
    std::size_t erase(const K& key) {
        const std::size_t gone = map_.erase(key);
        if (gone) note(key);
        return gone;
    }
    void clear() {
        if (!map_.empty()) whole_ = true;
        noted_.clear();
        map_.clear();
    }
    template <class Pred>
    friend std::size_t erase_if(TrackedMap& m, Pred pred) {
        std::size_t gone = 0;
        for (auto it = m.map_.begin(); it != m.map_.end();) {
            if (pred(*it)) {
                it = m.erase(it);
                ++gone;
            } else {
                ++it;
            }
        }
        return gone;
    }

    // Hands over the keys added or removed since the last call, each at least once;
    // false, with none handed, when too many came to keep and any key may have changed.
    bool take_changes(const std::function<void(const K&)>& each) {
        const bool whole = whole_;
        if (!whole)
            for (const auto& key : noted_) each(key);
        noted_.clear();
        whole_ = false;
        return !whole;
    }

private:
    void note(const K& key) {
        if (whole_) return;
        if (noted_.size() == NOTE_LIMIT) {
            noted_.clear();
            whole_ = true;
            return;
        }
        noted_.push_back(key);
    }

    Map map_;
    std::vector<K> noted_;
    // A fresh map has nothing for its owner to rebuild from.
    bool whole_ = false;
};

}  // namespace workspace::cloud_scene
