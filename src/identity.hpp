#pragma once
// The application's identity, compiled into the executable.
namespace identity {
inline constexpr const char* kProductName = "Skerrow";
inline constexpr const char* kAppId = "app.tolva.desktop";
inline constexpr const char* kVersion = SKERROW_VERSION;
inline constexpr const char* kDescription = "Skerrow - free, local-first agentic AI desktop client";
}  // namespace identity
