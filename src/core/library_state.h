// The library's lifecycle: "" at load, "INIT_STATE" once the application
// configuration is installed, "WORKFLOW_STATE" once the workflow configuration
// is, and "SHUTDOWN_STATE" when the process exits, which is final.
#pragma once

#include <string>

namespace kesta::vor::internal {

inline constexpr const char* kInitState = "INIT_STATE";
inline constexpr const char* kWorkflowState = "WORKFLOW_STATE";
inline constexpr const char* kShutdownState = "SHUTDOWN_STATE";

std::string GetLibraryState();
// Replaces the state unless it is "SHUTDOWN_STATE".
void SetLibraryState(const std::string& state);
// Sets "SHUTDOWN_STATE" the first time it is called; later calls change nothing.
// It is announced as the process exits (the library is never unloaded).
void AnnounceShutdown();

}  // namespace kesta::vor::internal
