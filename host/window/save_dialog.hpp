#pragma once
// The desktop's "Save as…" dialog (the portal's when one runs), over the main window.

#include <gtk/gtk.h>

#include <functional>

#include "host/window/save_location.hpp"

namespace veltra::host {

class SaveDialog : public SaveLocationChooser {
public:
    // `parent` is asked each time: the window may not exist yet when this is made.
    explicit SaveDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    void choose(const std::string& suggestedName,
                std::function<void(std::optional<std::filesystem::path>)> chosen) override;

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace veltra::host
