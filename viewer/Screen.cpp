#include "viewer/Screen.h"

#include "viewer/ErrorBox.h"

#include <algorithm>
#include <gtkmm/window.h>

namespace viewer {

void TScreen::AddForm(Gtk::Window& form, std::function<void()> onActivate,
                      std::function<void()> onDeactivate) {
    forms_.push_back(
        {&form, std::move(onActivate), std::move(onDeactivate),
         form.property_is_active().signal_changed().connect([this, &form] { FocusChanged(form); })});
    if (form.is_active())
        FocusChanged(form);
}

void TScreen::RemoveForm(Gtk::Window& form) {
    for (Form& f : forms_)
        if (f.Window == &form)
            f.Watch.disconnect();
    forms_.erase(
        std::remove_if(forms_.begin(), forms_.end(), [&](const Form& f) { return f.Window == &form; }),
        forms_.end());
    if (active_ == &form)
        active_ = nullptr;
}

TScreen::Form* TScreen::Find(Gtk::Window* form) {
    auto it = std::find_if(forms_.begin(), forms_.end(), [&](const Form& f) { return f.Window == form; });
    return it == forms_.end() ? nullptr : &*it;
}

void TScreen::FocusChanged(Gtk::Window& form) {
    // Losing the focus says nothing by itself: either another of our forms
    // takes it next, which is the change, or another program does, which is
    // none.
    if (!form.is_active() || active_ == &form || !Find(&form))
        return;
    Gtk::Window* old = active_;
    active_ = &form;
    // Each handler's failure is shown on its own, so that a form that could
    // not be deactivated does not keep the new one from being activated.
    // Copies: a handler may add or remove forms.
    if (Form* f = Find(old); f && f->Deactivate)
        errors_.Guarded(std::function<void()>(f->Deactivate));
    if (Form* f = Find(&form); f && f->Activate)
        errors_.Guarded(std::function<void()>(f->Activate));
}

} // namespace viewer
