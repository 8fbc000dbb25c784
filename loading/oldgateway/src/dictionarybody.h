// The engine body of an object's value: borrows the value while the object holds it, and
// takes it over when the object drops it while the engine still holds the body.
#pragma once

#include <memory>

#include "oldgateway/attdictionary.h"
#include "oldgateway/attributebody.h"

class AttributeFactory;

class DictionaryValueBody : public AttributeBody {
  public:
    // Made for a value of `owner`, which holds the body while it holds the value: the body
    // reaches the package through the owner (no count on the package's cell per body).
    DictionaryValueBody(Attribute& attribute, AttributeDef* def, const AttributeDictionary& owner)
        : AttributeBody(attribute, def), _owner(&owner) {}
    DictionaryValueBody(const DictionaryValueBody&) = delete;
    DictionaryValueBody& operator=(const DictionaryValueBody&) = delete;
    ~DictionaryValueBody() override = default;

    // The value is ours from now on; its definition may go before it.
    void adopt() {
        _own.reset(&attribute());
        forgetDefinition();
        _owner = nullptr;
    }

    // The owner lets the body go while the value lives on elsewhere: the body keeps its
    // definition for as long as the package's cell shows the package.
    void leaveOwner(std::shared_ptr<AttributeFactory*> cell) {
        _cell = std::move(cell);
        _owner = nullptr;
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
        if (_owner ? !_owner->factory() : (!_cell || !*_cell)) forgetDefinition();
    }
    std::unique_ptr<Attribute> _own;
    // The owner while it holds the body; after leaveOwner, the package's cell.
    const AttributeDictionary* _owner;
    std::shared_ptr<AttributeFactory*> _cell;
};
