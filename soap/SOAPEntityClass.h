#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace Qel {

class SOAPEntity;

// A message or record type as a value: it makes fresh, empty instances and compares
// equal to the class of any instance it made.
class SOAPEntityClass
{
public:
    template<class T>
    static SOAPEntityClass of()
    {
        return SOAPEntityClass(typeid(T), [] { return std::shared_ptr<SOAPEntity>(std::make_shared<T>()); });
    }
    // The class of an existing entity (it cannot make instances).
    static SOAPEntityClass ofInstance(const SOAPEntity &entity);

    std::shared_ptr<SOAPEntity> create() const { return m_create ? m_create() : nullptr; }
    std::type_index id() const { return m_id; }

    friend bool operator==(const SOAPEntityClass &a, const SOAPEntityClass &b) { return a.m_id == b.m_id; }

private:
    SOAPEntityClass(const std::type_info &id, std::function<std::shared_ptr<SOAPEntity>()> create)
        : m_id(id)
        , m_create(std::move(create))
    {
    }

    std::type_index m_id;
    std::function<std::shared_ptr<SOAPEntity>()> m_create;
};

} // namespace Qel
