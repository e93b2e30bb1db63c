#pragma once

#include "transport/Advertiser.h"

#include <memory>
#include <string>
#include <vector>

namespace velloway::test {

// Records advertisements; the test delivers their results.
class FakeAdvertiser : public Advertiser {
public:
    struct Request {
        std::string name;
        std::uint16_t port;
        std::function<void(Result)> onResult;
        std::shared_ptr<bool> withdrawn;
    };

    std::unique_ptr<Advertisement> advertise(const std::string& name, std::uint16_t port,
                                             std::function<void(Result)> onResult) override {
        auto withdrawn = std::make_shared<bool>(false);
        requests.push_back({name, port, std::move(onResult), withdrawn});
        return std::make_unique<Fake>(withdrawn);
    }

    std::vector<Request> requests;

private:
    struct Fake : Advertisement {
        explicit Fake(std::shared_ptr<bool> flag) : withdrawn(std::move(flag)) {}
        ~Fake() override { *withdrawn = true; }
        void stop() override { *withdrawn = true; }
        std::shared_ptr<bool> withdrawn;
    };
};

} // namespace velloway::test
