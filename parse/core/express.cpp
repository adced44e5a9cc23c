/*
 * Implements the express instance handles. Each accessor turns the weak reference into a raw
 * instance_data pointer through checked(), which throws once the instance is gone, and then
 * forwards the call to instance_data. entity::get looks the name up in the declaration's full
 * attribute list and returns instance_data's view at that position; get_value converts that view.
 * get_inverse works out where the inverted attribute sits in the target entity and asks the owning
 * file for the referring instances. The explicit instantiations at the end fix which types
 * get_value is exported for.
 */
#include <quorvane/parse/core/express.h>

#include <quorvane/parse/core/exception.h>
#include <quorvane/parse/core/instance_data.h>
#include <quorvane/parse/core/schema.h>
#include <quorvane/parse/model/file.h>

#include <boost/dynamic_bitset.hpp>
#include <boost/logic/tribool.hpp>

#include <stdexcept>

namespace express {

namespace {

[[noreturn]] void throw_deleted() {
  throw std::runtime_error("Trying to access deleted instance reference");
}

// The shared pointer is dropped at once: handles keep nothing alive beyond the call.
quorvane::instance_data* checked(std::weak_ptr<quorvane::instance_data> const& weak) {
  quorvane::instance_data* p = weak.lock().get();
  if (p == nullptr) throw_deleted();
  return p;
}

quorvane::entity const* entity_of(base const& handle) {
  return handle.declaration()->as_entity();
}

[[noreturn]] void throw_not_found(std::string const& name, base const& handle) {
  throw quorvane::exception(name + " not found on " + handle.declaration()->name());
}

}  // namespace

quorvane::instance_data* base::data() { return checked(data_); }

quorvane::instance_data const* base::data() const { return checked(data_); }

quorvane::declaration const* base::declaration() const { return data()->declaration(); }

std::uint32_t base::identity() const { return data()->identity(); }

std::uint32_t base::id() const { return data()->id(); }

quorvane::file* base::file() const { return data()->file(); }

quorvane::attribute_value base::get_attribute_value(std::size_t index) const {
  return data()->get_attribute_value(index);
}

template <>
entity base::as<entity>() const {
  entity result;
  std::shared_ptr<quorvane::instance_data> const p = data_.lock();
  // An expired handle, a null declaration or a non-entity declaration all leave result empty, so
  // this never throws.
  if (p && p->declaration() != nullptr && p->declaration()->as_entity() != nullptr) {
    static_cast<base&>(result) = *this;
  }
  return result;
}

quorvane::attribute_value entity::get(std::string const& name) const {
  // One strong reference for both the declaration and the value: taking one writes the
  // instance's shared count, a cache line that every thread reading the instance shares.
  std::shared_ptr<quorvane::instance_data> const p = weak().lock();
  if (p == nullptr) throw_deleted();
  quorvane::entity const* ent = p->declaration()->as_entity();
  if (ent != nullptr) {
    auto const& attributes = ent->all_attributes();
    // The loop index in all_attributes is the position get_attribute_value expects. With duplicate
    // names, the first match wins.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (attributes[i]->name() == name) {
        return p->get_attribute_value(i);
      }
    }
  }
  // throw_not_found builds its message through declaration(), which locks the handle again. It
  // does not return, so no value follows.
  throw_not_found(name, *this);
}

template <typename T>
T entity::get_value(std::string const& name) const {
  T value = get(name);
  return value;
}

template <typename T>
T entity::get_value(std::string const& name, T const& default_value) const {
  quorvane::attribute_value const view = get(name);
  // Null is tested before conversion, so a null attribute returns the default instead of reaching
  // a conversion that could throw.
  if (view.isNull()) {
    return default_value;
  }
  T value = view;
  return value;
}

std::vector<entity> entity::get_inverse(std::string const& name) const {
  quorvane::entity const* ent = entity_of(*this);
  if (ent != nullptr) {
    for (quorvane::inverse_attribute const* inverse : ent->all_inverse_attributes()) {
      if (inverse->name() != name) {
        continue;
      }
      quorvane::entity const* target = inverse->entity();
      quorvane::attribute const* inverted = inverse->inverted_attribute();
      int position = -1;
      // Walks from the target entity up its supertypes. A match at own index i becomes i plus the
      // supertype's attribute_count. For example, own index 1 under a supertype with 3 attributes
      // gives position 4. If the attribute is never found, position stays -1 and is passed on
      // unchanged.
      for (quorvane::entity const* e = target; e != nullptr; e = e->supertype()) {
        auto const& own = e->attributes();
        for (std::size_t i = 0; i < own.size(); ++i) {
          if (own[i] == inverted) {
            std::size_t const above = e->supertype() != nullptr ? e->supertype()->attribute_count() : 0;
            position = static_cast<int>(i + above);
            break;
          }
        }
        if (position != -1) {
          break;
        }
      }
      return file()->get_inverse(static_cast<int>(id()), target, position);
    }
  }
  throw_not_found(name, *this);
}

// Each listed type gets both get_value overloads, exported from the library.
#define QUORVANE_GET_VALUE(T)                                              \
  template QUORVANE_PARSE_API T entity::get_value<T>(std::string const&) const; \
  template QUORVANE_PARSE_API T entity::get_value<T>(std::string const&, T const&) const;

QUORVANE_GET_VALUE(long)
QUORVANE_GET_VALUE(bool)
QUORVANE_GET_VALUE(boost::logic::tribool)
QUORVANE_GET_VALUE(double)
QUORVANE_GET_VALUE(std::string)
QUORVANE_GET_VALUE(base)
QUORVANE_GET_VALUE(boost::dynamic_bitset<unsigned long>)
QUORVANE_GET_VALUE(quorvane::enumeration_reference)
QUORVANE_GET_VALUE(std::vector<long>)
QUORVANE_GET_VALUE(std::vector<double>)
QUORVANE_GET_VALUE(std::vector<std::string>)
QUORVANE_GET_VALUE(std::vector<boost::dynamic_bitset<unsigned long>>)
QUORVANE_GET_VALUE(std::vector<base>)
QUORVANE_GET_VALUE(std::vector<std::vector<long>>)
QUORVANE_GET_VALUE(std::vector<std::vector<double>>)
QUORVANE_GET_VALUE(std::vector<std::vector<base>>)

#undef QUORVANE_GET_VALUE

}  // namespace express
