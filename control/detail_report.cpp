// Writes and reads the DETAIL reply's JSON object.
#include "control/detail_report.h"

#include <nlohmann/json.hpp>

namespace control {

namespace {

using Json = nlohmann::json;

template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

template <typename T>
bool readOptional(const Json& object, const char* key, std::optional<T>& target) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    if (found->is_null()) {
        target.reset();
        return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) {
            return false;
        }
        target = found->get<std::string>();
    } else {
        if (!found->is_number_integer()) {
            return false;
        }
        const auto value = found->get<std::int64_t>();
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
            return false;
        }
        target = static_cast<T>(value);
    }
    return true;
}

bool readString(const Json& object, const char* key, std::string& target) {
    std::optional<std::string> value;
    if (!readOptional(object, key, value) || !value) {
        return false;
    }
    target = *value;
    return true;
}

}  // namespace

std::string detailJson(const DetailReport& report) {
    Json object = Json::object();
    object["state"] = report.state;
    object["since"] = orNull(report.since);
    object["pid"] = orNull(report.pid);
    object["tunnel_address"] = orNull(report.tunnelAddress);
    object["server_address"] = orNull(report.serverAddress);
    object["server_port"] = orNull(report.serverPort);
    object["reason"] = orNull(report.failureReason);
    object["install_dir"] = report.installDirectory;
    object["program"] = report.programName;
    object["version"] = report.version;
    object["origin"] = orNull(report.origin);
    return object.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::optional<DetailReport> parseDetailJson(std::string_view json) {
    const Json object = Json::parse(json, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    DetailReport report;
    if (!readString(object, "state", report.state) || !readOptional(object, "since", report.since) ||
        !readOptional(object, "pid", report.pid) ||
        !readOptional(object, "tunnel_address", report.tunnelAddress) ||
        !readOptional(object, "server_address", report.serverAddress) ||
        !readOptional(object, "server_port", report.serverPort) ||
        !readOptional(object, "reason", report.failureReason) ||
        !readString(object, "install_dir", report.installDirectory) ||
        !readString(object, "program", report.programName) ||
        !readString(object, "version", report.version) || !readOptional(object, "origin", report.origin)) {
        return std::nullopt;
    }
    return report;
}

}  // namespace control
