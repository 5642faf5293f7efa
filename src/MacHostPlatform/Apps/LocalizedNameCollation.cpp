#include "MacHostPlatform/Apps/LocalizedNameCollation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace vemora {

namespace {

std::unique_ptr<icu::Collator> caseBlindCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Secondary strength tells base letters and accents apart but not letter case.
  collator->setStrength(icu::Collator::SECONDARY);
  return collator;
}

// The C/POSIX locale stands for "no preference", but ICU's collation for it orders
// by code point, upper case before all lower case, which would not ignore case.
icu::Locale userLocale() {
  const icu::Locale& locale = icu::Locale::getDefault();
  return std::string_view(locale.getVariant()) == "POSIX" ? icu::Locale::getRoot() : locale;
}

}  // namespace

LocalizedNameCollation::LocalizedNameCollation() : collator_(caseBlindCollator(userLocale())) {
  if (!collator_) collator_ = caseBlindCollator(icu::Locale::getRoot());
}

LocalizedNameCollation::~LocalizedNameCollation() = default;

bool LocalizedNameCollation::less(std::string_view a, std::string_view b) const {
  // ICU's root collation is built into its data, so only a broken ICU leaves none.
  if (!collator_) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  return collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status) == UCOL_LESS;
}

}  // namespace vemora
