// Texts that name this machine, or this user on it, the same way every time:
// key material for the protected identifier and the per-user encrypted file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kesta::vor::internal {

// 0 Device (the device hash), 1 User (device hash, "-", user hash), 2 VDI (the
// user hash); any other value is computed as Device.
using DeviceIdentifierKind = std::int32_t;
inline constexpr DeviceIdentifierKind kDeviceIdentifierDevice = 0;
inline constexpr DeviceIdentifierKind kDeviceIdentifierUser = 1;
inline constexpr DeviceIdentifierKind kDeviceIdentifierVDI = 2;

// The identifier of a kind, computed once per process and kind; 0 on success,
// 1 when it cannot be computed (a failure is not remembered).
int GetDeviceIdentifier(DeviceIdentifierKind kind, std::wstring& identifier);

class DeviceIdentifier {
public:
    virtual int GetIdentifier(std::wstring& identifier) = 0;
    // 0 when `candidate` equals the identifier, 1 otherwise or on failure.
    virtual int Matches(const std::wstring& candidate, bool& equal) = 0;
    virtual ~DeviceIdentifier() = default;

protected:
    std::wstring identifier_;
};

// Adds one hash to the identifier of the object it wraps.
class BaseDeviceIdentifierDecorator : public DeviceIdentifier {
public:
    explicit BaseDeviceIdentifierDecorator(std::unique_ptr<DeviceIdentifier> inner) : inner_(std::move(inner)) {}
    int GetIdentifier(std::wstring& identifier) final;
    int Matches(const std::wstring& candidate, bool& equal) final;

protected:
    // This decorator's own part of the identifier.
    virtual int OwnPart(std::wstring& part) = 0;

private:
    std::unique_ptr<DeviceIdentifier> inner_;
};

class DeviceIdentifierImpl final : public DeviceIdentifier {
public:
    int GetIdentifier(std::wstring& identifier) override;
    int Matches(const std::wstring& candidate, bool& equal) override;
};

class DeviceIdentifierForDevice final : public BaseDeviceIdentifierDecorator {
public:
    using BaseDeviceIdentifierDecorator::BaseDeviceIdentifierDecorator;

protected:
    int OwnPart(std::wstring& part) override;
};

class DeviceIdentifierForUser final : public BaseDeviceIdentifierDecorator {
public:
    using BaseDeviceIdentifierDecorator::BaseDeviceIdentifierDecorator;

protected:
    int OwnPart(std::wstring& part) override;
};

class DeviceIdentifierForVDI final : public BaseDeviceIdentifierDecorator {
public:
    using BaseDeviceIdentifierDecorator::BaseDeviceIdentifierDecorator;

protected:
    int OwnPart(std::wstring& part) override;
};

std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierImpl();
std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForDevice(std::unique_ptr<DeviceIdentifier> inner);
std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForUser(std::unique_ptr<DeviceIdentifier> inner);
std::unique_ptr<DeviceIdentifier> CreateDeviceIdentifierForVDI(std::unique_ptr<DeviceIdentifier> inner);

// Forgets every remembered identifier, so tests can compute from new facts.
void ResetDeviceIdentifierCacheForTesting();

// Builds the chain of a kind and computes it, remembering a success.
int ComputeDeviceIdentifier(DeviceIdentifierKind kind, std::wstring& identifier);

}  // namespace kesta::vor::internal
