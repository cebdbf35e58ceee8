#include "models/framework/model_factory.h"

#include <map>
#include <mutex>
#include <vector>

#include "com/class_factory.h"
#include "com/registration.h"
#include "models/framework/COrvelModel.h"

namespace vemo::models {
namespace {

class ModelFactory final : public com::ModuleClassFactory {
public:
    explicit ModelFactory(const ModelClass& model)
        : model_(model)
    {
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            if (!IsEqualGUID(iid, IID_IUnknown)) {
                return CLASS_E_NOAGGREGATION;
            }
            return com::detail::construct<com::ComAggObject<COrvelModel>>(iid, out, outer, model_);
        }
        return com::detail::construct<com::ComObject<COrvelModel>>(iid, out, model_);
    }

private:
    const ModelClass& model_;
};

ModelFactory& factoryOf(const ModelClass& model)
{
    static std::mutex mutex;
    static std::map<const ModelClass*, std::unique_ptr<ModelFactory>> factories;
    std::lock_guard guard(mutex);
    auto& factory = factories[&model];
    if (!factory) {
        factory = std::make_unique<ModelFactory>(model);
    }
    return *factory;
}

// The registry entries of a list of classes, with the strings they point
// to; lives for one registration call.
class Registration {
public:
    explicit Registration(std::span<const ModelClass* const> classes)
    {
        strings_.reserve(classes.size());
        for (const ModelClass* model : classes) {
            strings_.push_back(registrationStrings(*model));
        }
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const auto& strings = strings_[i];
            infos_.push_back({&classes[i]->clsid, strings.progId.c_str(), strings.versionIndependentProgId.c_str(),
                strings.description.c_str(), "Free", classes[i]->typeLib, true});
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    std::span<const com::ClassInfo> infos() const { return infos_; }

private:
    std::vector<ClassStrings> strings_;
    std::vector<com::ClassInfo> infos_;
};

} // namespace

ClassStrings registrationStrings(const ModelClass& model)
{
    const std::string name = model.name;
    return {"Tarrow." + name + ".1", "Tarrow." + name, name + " Class"};
}

HRESULT getModelClassObject(std::span<const ModelClass* const> classes, REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    for (const ModelClass* model : classes) {
        if (IsEqualGUID(model->clsid, clsid)) {
            return factoryOf(*model).QueryInterface(iid, out);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT registerModelClasses(std::span<const ModelClass* const> classes, const char* modulePath)
{
    const Registration registration(classes);
    return com::registerInprocClasses(registration.infos(), modulePath);
}

HRESULT unregisterModelClasses(std::span<const ModelClass* const> classes)
{
    const Registration registration(classes);
    return com::unregisterClasses(registration.infos());
}

} // namespace vemo::models
