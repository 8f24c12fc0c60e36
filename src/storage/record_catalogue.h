// Where each kind of stored record lives: its credential target and key, with
// the staging form of the target where the environment asks for it.
#pragma once

#include <string>

#include "core/environment.h"

namespace kesta::vor::internal {

inline constexpr const wchar_t* kProxyUsernameTarget = L"Kesta Proxy Username";
inline constexpr const wchar_t* kProxyUsernameKey = L"Username";
inline constexpr const wchar_t* kProxyPasswordTarget = L"Kesta Proxy Password";
inline constexpr const wchar_t* kProxyPasswordKey = L"Password";
inline constexpr const wchar_t* kUserPrincipalKey = L"User DT";
inline constexpr const wchar_t* kProfileInfoKey = L"User Profile";
inline constexpr const wchar_t* kUserOsInfoTarget = L"Kesta User OS Info";
inline constexpr const wchar_t* kUserOsInfoKey = L"User OS Info";

// The connection back-off records of one server.
inline constexpr const char* kBackoffFailureAttempts = "Kesta FailureAttempts";
inline constexpr const char* kBackoffLastAttemptTime = "Kesta LastAttemptTime";
inline constexpr const char* kBackoffConnectionInitiatedTime = "Kesta ConnectionInitiatedTime";

// "Kesta User Info", or "Kesta User Info (STG)" in every environment but production.
std::wstring UserPrincipalTarget(Environment environment);
// "Kesta Profile Info", or "Kesta Profile Info (STG)" in staging only.
std::wstring ProfileInfoTarget(Environment environment);
// The text every prefetched-information target holds: "Kesta App Prefetched
// Info " or, in every environment but production, "Kesta App Prefetched Info (STG) ".
std::wstring AppPrefetchedInfoText(Environment environment);

bool IsBackoffRecord(const std::string& key);
// A credential is named by its target alone, so the three back-off records of
// one server each get a target of their own, "<server> <record name>", instead
// of sharing the server text and erasing each other at every save.
std::string BackoffRecordTarget(const std::string& server, const std::string& recordName);

}  // namespace kesta::vor::internal
