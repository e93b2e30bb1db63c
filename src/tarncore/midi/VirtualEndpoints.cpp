#include "midi/VirtualEndpoints.h"

#include "midi/UMP.h"

namespace velloway {

namespace {

// The destination's handler: decodes each delivery with the destination's own decoder, so a
// System Exclusive message split over deliveries is put together, and passes on what it found
// in one call.
MIDIService::ReceiveBlock receiveBlock(SessionEndpoints::OnSend onSend) {
    auto decoder = std::make_shared<UMP::Decoder>();
    return [decoder, onSend = std::move(onSend)](const MIDIEventList& list) {
        const std::vector<Bytes> messages = decoder->decode(list);
        if (!messages.empty() && onSend) {
            onSend(messages);
        }
    };
}

} // namespace

SessionEndpoints::SessionEndpoints(std::shared_ptr<MIDIService> service, MIDIObjectRef source,
                                   MIDIObjectRef destination)
    : service_(std::move(service)), source_(source), destination_(destination) {}

SessionEndpoints::~SessionEndpoints() {
    service_->dispose(source_);
    service_->dispose(destination_);
}

std::int32_t SessionEndpoints::sourceUniqueID() const {
    return uniqueID(source_);
}

std::int32_t SessionEndpoints::destinationUniqueID() const {
    return uniqueID(destination_);
}

void SessionEndpoints::setOnline(bool online) {
    service_->setInteger(source_, MIDIProperty::offline, online ? 0 : 1);
    service_->setInteger(destination_, MIDIProperty::offline, online ? 0 : 1);
}

void SessionEndpoints::rename(const std::string& name) {
    service_->setText(source_, MIDIProperty::name, name);
    service_->setText(destination_, MIDIProperty::name, name);
}

void SessionEndpoints::receivedFromNetwork(const std::vector<Bytes>& messages) {
    const MIDIEventList list = UMP::words(messages, 0);
    if (!list.empty()) {
        service_->sendFromSource(source_, list);
    }
}

MIDIDropCounts SessionEndpoints::droppedMessages() const {
    MIDIDropCounts total = service_->droppedMessages(source_);
    const MIDIDropCounts received = service_->droppedMessages(destination_);
    for (std::size_t i = 0; i < midiDropReasons; ++i) {
        total[i] += received[i];
    }
    return total;
}

std::int32_t SessionEndpoints::uniqueID(MIDIObjectRef endpoint) const {
    return service_->integer(endpoint, MIDIProperty::uniqueID).value_or(0);
}

std::variant<std::shared_ptr<MIDIPorts>, MIDIClientFailure>
MIDIPorts::create(const std::string& clientName, const MIDIServiceOpener& open) {
    auto opened = open(clientName);
    if (auto* failure = std::get_if<MIDIClientFailure>(&opened)) {
        return *failure;
    }
    return std::make_shared<MIDIPorts>(std::get<std::shared_ptr<MIDIService>>(std::move(opened)),
                                       clientName);
}

MIDIPorts::MIDIPorts(std::shared_ptr<MIDIService> service, std::string manufacturer)
    : service_(std::move(service)),
      durable_(std::dynamic_pointer_cast<DurableMIDIService>(service_)),
      manufacturer_(std::move(manufacturer)) {}

MIDIAvailability MIDIPorts::maintain() const {
    return durable_ ? durable_->maintain() : availability();
}

MIDIAvailability MIDIPorts::availability() const {
    if (durable_) {
        return durable_->availability();
    }
    return {.available = true, .system = service_->systemName(), .failure = ""};
}

std::shared_ptr<SessionEndpoints> MIDIPorts::makeEndpoints(const std::string& name,
                                                           std::int32_t sourceID,
                                                           std::int32_t destinationID,
                                                           SessionEndpoints::OnSend onSend) const {
    const auto source = service_->createSource(name);
    if (!source) {
        return nullptr;
    }
    const auto destination = service_->createDestination(name, receiveBlock(std::move(onSend)));
    if (!destination) {
        service_->dispose(*source);
        return nullptr;
    }
    auto endpoints = std::make_shared<SessionEndpoints>(service_, *source, *destination);
    if (sourceID != 0) {
        service_->setInteger(*source, MIDIProperty::uniqueID, sourceID);
    }
    if (destinationID != 0) {
        service_->setInteger(*destination, MIDIProperty::uniqueID, destinationID);
    }
    service_->setText(*source, MIDIProperty::manufacturer, manufacturer_);
    service_->setText(*destination, MIDIProperty::manufacturer, manufacturer_);
    return endpoints;
}

} // namespace velloway
