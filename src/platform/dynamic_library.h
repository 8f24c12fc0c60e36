// A shared library loaded at run time and the symbols it exports.
#pragma once

#include <filesystem>

namespace platform {

// Owns one load of a library; the library is unloaded when the handle goes.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file at `path` (never searched for) with every symbol bound at
    // once; check loaded() and lastError() on failure.
    static DynamicLibrary load(const std::filesystem::path& path);

    bool loaded() const { return handle_ != nullptr; }
    void unload();

    // The address the library exports under `name`, or null.
    void* symbol(const char* name) const;
    template <typename Function>
    Function* function(const char* name) const {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace platform
