#pragma once

namespace vemora {

// The two reporting switches. Crash reports have no switch of their own: they
// follow diagnostics.
struct ReportChoices {
  bool usage = false;
  bool diagnostics = false;

  static constexpr ReportChoices all() { return {true, true}; }
  static constexpr ReportChoices none() { return {false, false}; }

  constexpr bool anyEnabled() const { return usage || diagnostics; }
  constexpr bool crashes() const { return diagnostics; }

  friend constexpr bool operator==(const ReportChoices&, const ReportChoices&) = default;
};

}  // namespace vemora
