/*
 * Changes to the process-wide environment pass through save() first, which records the earlier
 * value that the destructor puts back.
 */
#pragma once

#include <QByteArray>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

// Sets or clears environment variables for the scope and restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // A copy would restore the same variables a second time, at the end of its own scope.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const QByteArray& value)
    {
        save(name);
        setenv(name.c_str(), value.constData(), 1);
    }

    void unset(const std::string& name)
    {
        save(name);
        unsetenv(name.c_str());
    }

    // Clears every proxy variable, both cases, so the machine's own settings
    // cannot reach a test.
    void clearProxies()
    {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
            unset(name);
            std::string upper(name);
            for (char& c : upper)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            unset(upper);
        }
    }

private:
    void save(const std::string& name)
    {
        // Only the first change of a name is recorded: after set() to "a" and then "b", the map
        // still holds the value from before "a".
        if (m_saved.count(name))
            return;
        const char* value = std::getenv(name.c_str());
        // nullopt marks a variable that did not exist, as distinct from an empty one, so the
        // destructor unsets it. The text is copied because the setenv or unsetenv that follows may
        // invalidate getenv's pointer.
        m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};
