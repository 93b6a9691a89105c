// One request of the local server, from its request line to its answer: the
// raw target, whether its head was checked, and the posted body, which may not
// grow past kMiniWebMaxBodyBytes. Lives on the server's polling thread only.
#pragma once

#include <string>

class CMiniWebRequest {
public:
    explicit CMiniWebRequest(const char* target) : target_(target != nullptr ? target : "") {}

    const std::string& Target() const { return target_; }
    // Appends posted bytes: false (nothing kept) when the body would pass the
    // limit.
    bool Append(const char* data, size_t size);
    bool HasBody() const { return hasBody_; }
    const std::string& Body() const { return body_; }

    // Set once the head has been checked.
    bool headChecked = false;

private:
    std::string target_;
    std::string body_;
    bool hasBody_ = false;
};
