#pragma once

#include "soap/SOAPEntity.h"

#include <memory>

namespace Qel {

// The shape of every SugarCRM response: one `returnVal` read from "./return". Each
// response is its own subclass, so the connection can tell them apart.
template<class Result>
class SugarReturnResponse : public SOAPEntity
{
public:
    std::shared_ptr<Result> returnVal() const { return m_returnVal; }
    void setReturnVal(const std::shared_ptr<Result> &returnVal) { m_returnVal = returnVal; }

    bool deserializeWithError(SOAPError &error) override
    {
        return readInOrder(error, {[&] { m_returnVal = readEntity<Result>(QStringLiteral("./return"), error); }});
    }

private:
    std::shared_ptr<Result> m_returnVal;
};

} // namespace Qel
