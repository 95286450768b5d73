#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/logging/formatted_logger.h"
#include "core/logging/logger_slot.h"

namespace corvane::test {

// The file settings that the process logger was last given, and how often.
struct LoggerSettings {
    std::mutex mutex;
    std::optional<LogFileConfig> files;
    int configured = 0;
};

// Installs a process logger that writes nothing and records its file settings; puts the previous logger back.
class SettingsLogger {
public:
    explicit SettingsLogger(int level = 0)
        : settings_(std::make_shared<LoggerSettings>()),
          logger_(std::make_shared<Recorder>(level, settings_)),
          previous_(exchangeLogger(logger_)) {}
    ~SettingsLogger() { exchangeLogger(std::move(previous_)); }
    SettingsLogger(const SettingsLogger&) = delete;
    SettingsLogger& operator=(const SettingsLogger&) = delete;

    int level() const { return logger_->getLevel(); }
    std::optional<LogFileConfig> files() const {
        std::lock_guard lock(settings_->mutex);
        return settings_->files;
    }
    int configured() const {
        std::lock_guard lock(settings_->mutex);
        return settings_->configured;
    }

private:
    class Recorder final : public FormattedLogger {
    public:
        Recorder(int level, std::shared_ptr<LoggerSettings> settings)
            : FormattedLogger(level), settings_(std::move(settings)) {}
        void configure(const LogFileConfig& config) override {
            std::lock_guard lock(settings_->mutex);
            settings_->files = config;
            ++settings_->configured;
        }

    protected:
        void writeLine(int, const char*, const std::string&) override {}

    private:
        std::shared_ptr<LoggerSettings> settings_;
    };

    std::shared_ptr<LoggerSettings> settings_;
    std::shared_ptr<Recorder> logger_;
    std::shared_ptr<Logger> previous_;
};

}  // namespace corvane::test
