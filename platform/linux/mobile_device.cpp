// The device framework on Linux: libimobiledevice through usbmuxd.
//
// A device of the list is a UDID. connect() opens the device handle; startSession() opens a
// lockdown client with its handshake (pairing record from usbmuxd, session without SSL when the
// phone allows it). When the session is refused, a plain lockdown client is opened so that the
// values a phone gives without a session can still be read. A service is started through the
// lockdown client and spoken to with length-prefixed property lists; each service connection is a
// fresh usbmuxd connection, closed by invalidate(). stopSession() ends the session and frees the
// lockdown client, disconnect() frees the device handle.
//
// Out-parameters are set to null before every library call: the library reports success for a
// reply that carries no value and leaves the parameter untouched then.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>
#include <plist/plist.h>

#include "platform/linux/mobile_device.h"
#include "platform/linux/mobile_device_plist.h"

namespace orrery::platform {

namespace {

constexpr const char* kLabel = "ORYAppleWatchReporter";

class LinuxServiceConnection final : public ServiceConnection {
public:
    explicit LinuxServiceConnection(property_list_service_client_t client) : client_(client) {}
    ~LinuxServiceConnection() override { invalidate(); }
    LinuxServiceConnection(const LinuxServiceConnection&) = delete;
    LinuxServiceConnection& operator=(const LinuxServiceConnection&) = delete;

    SendResult sendMessage(const PlistDictionary& message, PlistFormat format) override {
        if (client_ == nullptr) return SendResult::closed;
        plist_t plist = newPlist(PlistValue(message));
        const property_list_service_error_t error = format == PlistFormat::xml
                                                        ? property_list_service_send_xml_plist(client_, plist)
                                                        : property_list_service_send_binary_plist(client_, plist);
        plist_free(plist);
        switch (error) {
        case PROPERTY_LIST_SERVICE_E_SUCCESS: return SendResult::sent;
        case PROPERTY_LIST_SERVICE_E_INVALID_ARG:
        case PROPERTY_LIST_SERVICE_E_PLIST_ERROR: return SendResult::invalidMessage;
        default: return SendResult::failed;
        }
    }

    std::optional<PlistValue> receiveMessage() override {
        if (client_ == nullptr) return std::nullopt;
        plist_t reply = nullptr;
        const property_list_service_error_t error = property_list_service_receive_plist(client_, &reply);
        std::optional<PlistValue> out;
        if (error == PROPERTY_LIST_SERVICE_E_SUCCESS) out = plistValue(reply);
        if (reply != nullptr) plist_free(reply);
        return out;
    }

    void invalidate() override {
        if (client_ != nullptr) property_list_service_client_free(client_);
        client_ = nullptr;
    }

private:
    property_list_service_client_t client_;
};

class LinuxMobileDevice final : public MobileDevice {
public:
    LinuxMobileDevice(std::string udid, idevice_options lookup) : udid_(std::move(udid)), lookup_(lookup) {}
    ~LinuxMobileDevice() override {
        stopSession();
        disconnect();
    }
    LinuxMobileDevice(const LinuxMobileDevice&) = delete;
    LinuxMobileDevice& operator=(const LinuxMobileDevice&) = delete;

    bool connect() override {
        if (device_ != nullptr) return true;
        idevice_t device = nullptr;
        if (idevice_new_with_options(&device, udid_.c_str(), lookup_) != IDEVICE_E_SUCCESS || device == nullptr)
            return false;
        device_ = device;
        return true;
    }

    bool startSession() override {
        if (device_ == nullptr) return false;
        if (lockdown_ != nullptr) return true;
        lockdownd_client_t client = nullptr;
        if (lockdownd_client_new_with_handshake(device_, &client, kLabel) == LOCKDOWN_E_SUCCESS && client != nullptr) {
            lockdown_ = client;
            return true;
        }
        // No session: a plain client still reads what the phone gives without one.
        client = nullptr;
        if (lockdownd_client_new(device_, &client, kLabel) == LOCKDOWN_E_SUCCESS) lockdown_ = client;
        return false;
    }

    std::optional<PlistValue> copyValue(std::optional<std::string_view> domain, std::string_view key) override {
        if (lockdown_ == nullptr) return std::nullopt;
        const std::string domainText = domain ? std::string(*domain) : std::string();
        const std::string keyText(key);
        plist_t value = nullptr;
        const lockdownd_error_t error =
            lockdownd_get_value(lockdown_, domain ? domainText.c_str() : nullptr, keyText.c_str(), &value);
        std::optional<PlistValue> out;
        if (error == LOCKDOWN_E_SUCCESS) out = plistValue(value);
        if (value != nullptr) plist_free(value);
        return out;
    }

    std::unique_ptr<ServiceConnection> secureStartService(std::string_view service) override {
        if (device_ == nullptr || lockdown_ == nullptr) return nullptr;
        const std::string name(service);
        lockdownd_service_descriptor_t descriptor = nullptr;
        if (lockdownd_start_service(lockdown_, name.c_str(), &descriptor) != LOCKDOWN_E_SUCCESS ||
            descriptor == nullptr) {
            if (descriptor != nullptr) lockdownd_service_descriptor_free(descriptor);
            return nullptr;
        }
        property_list_service_client_t client = nullptr;
        const property_list_service_error_t error = property_list_service_client_new(device_, descriptor, &client);
        lockdownd_service_descriptor_free(descriptor);
        if (error != PROPERTY_LIST_SERVICE_E_SUCCESS || client == nullptr) {
            if (client != nullptr) property_list_service_client_free(client);
            return nullptr;
        }
        return std::make_unique<LinuxServiceConnection>(client);
    }

    bool stopSession() override {
        if (lockdown_ == nullptr) return false;
        // Freeing the client sends StopSession for an open session, then closes the connection.
        lockdownd_client_free(lockdown_);
        lockdown_ = nullptr;
        return true;
    }

    bool disconnect() override {
        if (device_ == nullptr) return false;
        idevice_free(device_);
        device_ = nullptr;
        return true;
    }

private:
    std::string udid_;
    idevice_options lookup_;
    idevice_t device_ = nullptr;
    lockdownd_client_t lockdown_ = nullptr;
};

class LinuxMobileDeviceFramework final : public MobileDeviceFramework {
public:
    std::optional<DeviceList> createDeviceList() override {
        idevice_info_t* infos = nullptr;
        int count = 0;
        if (idevice_get_device_list_extended(&infos, &count) != IDEVICE_E_SUCCESS) {
            if (infos != nullptr) idevice_device_list_extended_free(infos);
            return std::nullopt;
        }
        DeviceList list;
        for (int i = 0; infos != nullptr && i < count; ++i) {
            const idevice_info_t info = infos[i];
            if (info == nullptr || info->udid == nullptr) {
                list.push_back(nullptr);
                continue;
            }
            const idevice_options lookup =
                info->conn_type == CONNECTION_NETWORK ? IDEVICE_LOOKUP_NETWORK : IDEVICE_LOOKUP_USBMUX;
            list.push_back(std::make_unique<LinuxMobileDevice>(info->udid, lookup));
        }
        if (infos != nullptr) idevice_device_list_extended_free(infos);
        return list;
    }
};

}  // namespace

std::unique_ptr<MobileDeviceFramework> makeLibimobiledeviceFramework() {
    return std::make_unique<LinuxMobileDeviceFramework>();
}

}  // namespace orrery::platform
