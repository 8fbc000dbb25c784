// The engine body of an object's value: borrows the value while the object holds it, and
// takes it over when the object drops it while the engine still holds the body.
#pragma once

#include <memory>

#include "oldgateway/attributebody.h"

class AttributeFactory;

class DictionaryValueBody : public AttributeBody {
  public:
    DictionaryValueBody(Attribute& attribute, AttributeDef* def,
                        std::shared_ptr<AttributeFactory*> package)
        : AttributeBody(attribute, def), _package(std::move(package)) {}
    DictionaryValueBody(const DictionaryValueBody&) = delete;
    DictionaryValueBody& operator=(const DictionaryValueBody&) = delete;
    ~DictionaryValueBody() override = default;

    // The value is ours from now on; its definition may go before it.
    void adopt() {
        _own.reset(&attribute());
        forgetDefinition();
    }

    // The setters need the definition, which goes with its package.
    void stringVal(const RWEString& text) override {
        live();
        AttributeBody::stringVal(text);
    }
    void stringVal(const char* text) override {
        live();
        AttributeBody::stringVal(text);
    }
    void intVal(int value) override {
        live();
        AttributeBody::intVal(value);
    }
    void doubleVal(double value) override {
        live();
        AttributeBody::doubleVal(value);
    }

  private:
    void live() {
        if (!_package || !*_package) forgetDefinition();
    }
    std::unique_ptr<Attribute> _own;
    std::shared_ptr<AttributeFactory*> _package;
};
