#pragma once

#include "Telemetry/RawValueEnum.hpp"

namespace vemora {

// The consent categories that gate reports: usage, and diagnostics with crashes.
#define VEMORA_REPORT_CATEGORY_CASES(X) X(usage) X(diagnostics) X(crashes)
VEMORA_RAW_VALUE_ENUM(ReportCategory, VEMORA_REPORT_CATEGORY_CASES)

// The product areas; operations belong to browser, media and appLauncher only.
// clang-format off
#define VEMORA_TELEMETRY_FEATURE_CASES(X) \
  X(trackpad) X(keyboard) X(media) X(browser) X(clipboard) X(appLauncher) X(wallpapers) X(settings) X(pairing)
// clang-format on
VEMORA_RAW_VALUE_ENUM(TelemetryFeature, VEMORA_TELEMETRY_FEATURE_CASES)

// The steps of first-run set-up.
#define VEMORA_TELEMETRY_SETUP_STEP_CASES(X) X(welcome) X(installHost) X(localNetwork) X(accessibility) X(finished)
VEMORA_RAW_VALUE_ENUM(TelemetrySetupStep, VEMORA_TELEMETRY_SETUP_STEP_CASES)

// Whether a set-up step was reached or completed.
#define VEMORA_TELEMETRY_PROGRESS_CASES(X) X(reached) X(completed)
VEMORA_RAW_VALUE_ENUM(TelemetryProgress, VEMORA_TELEMETRY_PROGRESS_CASES)

// How a pairing ended.
#define VEMORA_TELEMETRY_OUTCOME_CASES(X) X(success) X(failed) X(cancelled) X(pending) X(unknown)
VEMORA_RAW_VALUE_ENUM(TelemetryOutcome, VEMORA_TELEMETRY_OUTCOME_CASES)

}  // namespace vemora
