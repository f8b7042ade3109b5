#pragma once
// The process's logging facade: modules write records here; one sink, installed at
// start-up, decides what becomes of them. Without a sink records are dropped.
#include <string_view>

namespace core::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
    Level level;
    std::string_view message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

// Installs the process's sink; false when one is installed already.
bool set_sink(Sink* sink);
void set_max_level(Level level);

void write(Level level, std::string_view message);
inline void error(std::string_view message) { write(Level::Error, message); }
inline void warn(std::string_view message) { write(Level::Warn, message); }
inline void info(std::string_view message) { write(Level::Info, message); }
inline void debug(std::string_view message) { write(Level::Debug, message); }

}  // namespace core::log
