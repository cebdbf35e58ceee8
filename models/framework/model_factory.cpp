#include "models/framework/model_factory.h"

#include <map>
#include <mutex>
#include <vector>

#include "com/class_factory.h"
#include "com/registration.h"
#include "models/framework/COrvelModel.h"

namespace vemo::models {
namespace {

class ModelFactory final : public IClassFactory {
public:
    explicit ModelFactory(const ModelClass& model)
        : model_(model)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(com::currentModule().lock()) + 1; }
    ULONG Release() override { return static_cast<ULONG>(com::currentModule().unlock()) + 1; }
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
    HRESULT LockServer(BOOL lock) override { return com::lockModule(lock); }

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

std::vector<com::ClassInfo> infosOf(std::span<const ModelClass* const> classes)
{
    std::vector<com::ClassInfo> infos;
    for (const ModelClass* model : classes) {
        infos.push_back({&model->clsid, model->progId, model->versionIndependentProgId, model->description, "Free",
            model->typeLib, true});
    }
    return infos;
}

} // namespace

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
    const auto infos = infosOf(classes);
    return com::registerInprocClasses(infos, modulePath);
}

HRESULT unregisterModelClasses(std::span<const ModelClass* const> classes)
{
    const auto infos = infosOf(classes);
    return com::unregisterClasses(infos);
}

} // namespace vemo::models
