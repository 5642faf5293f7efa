#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <string_view>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace vemora {

// Orders names as the user's locale does, ignoring letter case (accents still
// count). Falls back to the root collation when the locale has none.
class LocalizedNameCollation {
 public:
  LocalizedNameCollation();
  ~LocalizedNameCollation();
  LocalizedNameCollation(const LocalizedNameCollation&) = delete;
  LocalizedNameCollation& operator=(const LocalizedNameCollation&) = delete;

  // Whether `a` sorts strictly before `b`; names that compare equal keep their
  // order in a stable sort.
  bool less(std::string_view a, std::string_view b) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace vemora
