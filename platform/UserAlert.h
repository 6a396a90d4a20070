#pragma once

#include <functional>
#include <string>

namespace corvane {

// What an alert with two buttons says.
struct AlertTexts {
    std::string message;
    std::string informativeText;
    std::string firstButton;
    std::string secondButton;
    std::string iconPath; // an image file; "" for none
};

enum class AlertAnswer { First = 1000, Second = 1001 };

// Asks the user a question with two answers without holding up the caller:
// the answer comes later, on the caller's loop. An alert that cannot be shown
// counts as the second answer.
class UserAlert {
  public:
    using Answered = std::function<void(AlertAnswer)>;
    virtual ~UserAlert() = default;
    virtual void show(const AlertTexts& texts, Answered answered) = 0;
};

} // namespace corvane
