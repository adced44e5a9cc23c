#include <quorvane/parse/model/type_list.h>

#include <quorvane/parse/core/instance_data.h>

#include <algorithm>
#include <utility>

namespace quorvane {
namespace impl {

type_list& type_list::operator=(std::initializer_list<express::base> handles) {
  std::vector<std::uint32_t>().swap(ids_);
  handles_.assign(handles.begin(), handles.end());
  by_handle_ = true;
  ascending_ = true;
  return *this;
}

bool type_list::names_(express::base const& handle) const {
  if (table_ == nullptr || handle.expired()) return false;
  return names_(handle.id(), handle);
}

void type_list::push_back(express::base const& handle) {
  if (!by_handle_ && names_(handle)) {
    std::uint32_t const id = handle.id();
    if (!ids_.empty() && id < ids_.back()) ascending_ = false;
    ids_.push_back(id);
    return;
  }
  push_handle_(handle);
}

void type_list::push_handle_(express::base const& handle) {
  to_handles_();
  handles_.push_back(handle);
}

void type_list::to_handles_() {
  if (by_handle_) return;
  std::vector<express::base> made;
  made.reserve(ids_.size());
  append_to(made);
  handles_.swap(made);
  std::vector<std::uint32_t>().swap(ids_);
  by_handle_ = true;
}

type_list::const_iterator type_list::insert(const_iterator pos, express::base const& handle) {
  auto const at = static_cast<std::size_t>(pos.index());
  if (!by_handle_ && names_(handle)) {
    std::uint32_t const id = handle.id();
    ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(at), id);
    if ((at > 0 && ids_[at - 1] > id) || (at + 1 < ids_.size() && id > ids_[at + 1])) ascending_ = false;
  } else {
    to_handles_();
    handles_.insert(handles_.begin() + static_cast<std::ptrdiff_t>(at), handle);
  }
  return const_iterator(this, pos.index());
}

type_list::const_iterator type_list::erase(const_iterator pos) {
  if (by_handle_) {
    handles_.erase(handles_.begin() + pos.index());
  } else {
    ids_.erase(ids_.begin() + pos.index());
  }
  return const_iterator(this, pos.index());
}

void type_list::sort_by_id() {
  if (!by_handle_) {
    // Equal ids name the same instance, so any order among them is the stable one.
    std::sort(ids_.begin(), ids_.end());
    ascending_ = true;
    return;
  }
  std::vector<std::pair<std::uint32_t, std::size_t>> keys;
  keys.reserve(handles_.size());
  for (std::size_t i = 0; i < handles_.size(); ++i) keys.emplace_back(handles_[i].id(), i);
  std::sort(keys.begin(), keys.end());
  std::vector<express::base> sorted;
  sorted.reserve(handles_.size());
  for (auto const& k : keys) sorted.push_back(std::move(handles_[k.second]));
  handles_.swap(sorted);
}

bool type_list::ordered() const {
  if (!by_handle_) return ascending_ || std::is_sorted(ids_.begin(), ids_.end());
  for (std::size_t i = 1; i < handles_.size(); ++i) {
    if (handles_[i].id() < handles_[i - 1].id()) return false;
  }
  return true;
}

void type_list::append_to(std::vector<express::base>& out) const {
  if (by_handle_) {
    out.insert(out.end(), handles_.begin(), handles_.end());
    return;
  }
  std::size_t const n = ids_.size();
  // Grown as push_back would grow it, so that appending list after list stays linear.
  if (out.capacity() - out.size() < n) out.reserve(std::max(out.size() + n, 2 * out.capacity()));
  // Making a handle reads the entry's slot in the table and writes to the instance's
  // shared counts: two cache lines of their own for entries whose ids lie apart. The
  // slot of an entry further on and the counts of a nearer one are fetched while this
  // one's handle is made, as copying a list of handles lets the processor do by itself.
  constexpr std::size_t slot_ahead = 24;
  constexpr std::size_t counts_ahead = 12;
  std::uint32_t const* const ids = ids_.data();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + slot_ahead < n) __builtin_prefetch(table_->find_value(ids[k + slot_ahead]));
    if (k + counts_ahead < n) {
      std::shared_ptr<instance_data> const* later = table_->find_value(ids[k + counts_ahead]);
      // The counts sit just before an instance made in one allocation with them.
      if (later != nullptr && *later) __builtin_prefetch(reinterpret_cast<char const*>(later->get()) - 8, 1);
    }
    std::shared_ptr<instance_data> const* held = table_->find_value(ids[k]);
    out.push_back(held == nullptr ? express::base() : express::base(*held));
  }
}

namespace {

// Drops from `entries` one equal entry per request, keeping the order of the rest.
template <typename T>
void remove_requested(std::vector<T>& entries, std::vector<T> requests) {
  std::sort(requests.begin(), requests.end());
  // taken[i] marks requests[i] as spent.
  std::vector<char> taken(requests.size(), 0);
  auto kept = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    auto const range = std::equal_range(requests.begin(), requests.end(), *it);
    auto request = range.first;
    while (request != range.second && taken[static_cast<std::size_t>(request - requests.begin())] != 0) ++request;
    if (request != range.second) {
      taken[static_cast<std::size_t>(request - requests.begin())] = 1;
      continue;
    }
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries.erase(kept, entries.end());
}

}  // namespace

void type_list::remove_all(std::vector<express::base> const& dropping) {
  if (by_handle_) {
    remove_requested(handles_, dropping);
    return;
  }
  // An entry names the table's instance under its id: only handles of such instances
  // can match one.
  std::vector<std::uint32_t> ids;
  ids.reserve(dropping.size());
  for (auto const& handle : dropping) {
    if (names_(handle)) ids.push_back(handle.id());
  }
  if (!ids.empty()) remove_requested(ids_, std::move(ids));
}

std::vector<std::size_t> type_list::removal_positions(std::vector<express::base> const& dropping,
                                                      bool& names_left) const {
  std::vector<std::size_t> positions;
  std::vector<std::uint32_t> ids;
  std::vector<express::base> handles;
  if (by_handle_) {
    handles = dropping;
    std::sort(handles.begin(), handles.end());
  } else {
    ids.reserve(dropping.size());
    for (auto const& handle : dropping) {
      if (names_(handle)) ids.push_back(handle.id());
    }
    std::sort(ids.begin(), ids.end());
  }
  std::size_t const requests = by_handle_ ? handles.size() : ids.size();
  if (requests == 0) return positions;
  positions.reserve(requests);
  // taken[i] marks request i as spent, as remove_all does.
  std::vector<char> taken(requests, 0);
  auto const match = [&](auto const& requested, auto const& entry, std::size_t at) {
    auto const range = std::equal_range(requested.begin(), requested.end(), entry);
    if (range.first == range.second) return;
    auto request = range.first;
    while (request != range.second && taken[static_cast<std::size_t>(request - requested.begin())] != 0) ++request;
    if (request == range.second) {
      names_left = names_left || !by_handle_;
      return;
    }
    taken[static_cast<std::size_t>(request - requested.begin())] = 1;
    positions.push_back(at);
  };
  for (std::size_t i = 0; i < size(); ++i) {
    if (by_handle_) {
      match(handles, handles_[i], i);
    } else {
      match(ids, ids_[i], i);
    }
  }
  return positions;
}

void type_list::remove_positions(std::vector<std::size_t> const& positions) noexcept {
  auto const drop = [&positions](auto& entries) {
    auto next = positions.begin();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (next != positions.end() && *next == i) {
        ++next;
        continue;
      }
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  };
  if (by_handle_) {
    drop(handles_);
  } else {
    drop(ids_);
  }
}

void type_list::release_id(std::uint32_t id) {
  if (by_handle_) return;
  bool const listed = ascending_ ? std::binary_search(ids_.begin(), ids_.end(), id)
                                 : std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  if (listed) to_handles_();
}

}  // namespace impl
}  // namespace quorvane
