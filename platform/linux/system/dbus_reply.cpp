#include "platform/linux/system/dbus_reply.h"

#include <sdbus-c++/sdbus-c++.h>

namespace orrery::platform {

void appendReplyDictionary(sdbus::Message& message, const ReplyDictionary& dictionary) {
    message.openContainer("{sa{sv}}");
    for (const auto& [key, entry] : dictionary) {
        message.openDictEntry("sa{sv}");
        message << key;
        message.openContainer("{sv}");
        for (const auto& [field, value] : entry) {
            message.openDictEntry("sv");
            message << field;
            switch (value.kind()) {
            case Value::Kind::String:
                message.openVariant("s");
                message << value.string();
                break;
            case Value::Kind::Integer:
                message.openVariant("x");
                message << static_cast<int64_t>(value.integer());
                break;
            case Value::Kind::Double:
                message.openVariant("d");
                message << value.real();
                break;
            case Value::Kind::Boolean:
                message.openVariant("b");
                message << value.boolean();
                break;
            }
            message.closeVariant();
            message.closeDictEntry();
        }
        message.closeContainer();
        message.closeDictEntry();
    }
    message.closeContainer();
}

namespace {
std::optional<Value> readValue(sdbus::Message& message) {
    std::string type, contents;
    message.peekType(type, contents);
    if (type != "v" || contents.size() != 1) return std::nullopt;
    message.enterVariant(contents);
    std::optional<Value> value;
    switch (contents[0]) {
    case 's': {
        std::string s;
        message >> s;
        value = Value(std::move(s));
        break;
    }
    case 'x': {
        int64_t i = 0;
        message >> i;
        value = Value(static_cast<long long>(i));
        break;
    }
    case 'd': {
        double d = 0;
        message >> d;
        value = Value(d);
        break;
    }
    case 'b': {
        bool b = false;
        message >> b;
        value = Value(b);
        break;
    }
    default:
        return std::nullopt;
    }
    message.exitVariant();
    return value;
}
}  // namespace

std::optional<ReplyDictionary> readReplyDictionary(sdbus::Message& message) {
    try {
        std::string type, contents;
        message.peekType(type, contents);
        if (type != "a" || contents != "{sa{sv}}") return std::nullopt;
        ReplyDictionary dictionary;
        message.enterContainer("{sa{sv}}");
        while (message.enterDictEntry("sa{sv}")) {
            std::string key;
            message >> key;
            EntryMap entry;
            message.enterContainer("{sv}");
            while (message.enterDictEntry("sv")) {
                std::string field;
                message >> field;
                auto value = readValue(message);
                if (!value) return std::nullopt;
                entry.insert_or_assign(std::move(field), std::move(*value));
                message.exitDictEntry();
            }
            message.clearFlags();
            message.exitContainer();
            dictionary.insert_or_assign(std::move(key), std::move(entry));
            message.exitDictEntry();
        }
        message.clearFlags();
        message.exitContainer();
        return dictionary;
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

}  // namespace orrery::platform
