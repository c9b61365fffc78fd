#pragma once

#include <memory>
#include <string>
#include <utility>

#include "descriptions/AliasTypeDesc.h"
#include "descriptions/ArrayTypeDesc.h"
#include "descriptions/BaseTypeDesc.h"
#include "descriptions/CallbackTypeDesc.h"
#include "descriptions/EnumTypeDesc.h"
#include "descriptions/ListTypeDesc.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/SelectTypeDesc.h"
#include "descriptions/StructTypeDesc.h"

namespace Halvo::Testing {

// Makes a type and enters it in module.
template <typename Type, typename... Arguments>
std::shared_ptr<Type> addType(Core::ModuleDesc& module, Arguments&&... arguments)
{
    auto type = std::make_shared<Type>(std::forward<Arguments>(arguments)...);
    module.setType(type->name, type);
    return type;
}

inline void addConstant(Core::ModuleDesc& module, const std::string& name, const std::string& typeName,
                        const std::string& value)
{
    module.constants[name] = std::make_unique<Core::ConstantDesc>(name, module.getType(typeName, true), value);
}

inline Core::StructField field(const std::string& name, const std::string& type)
{
    Core::StructField result;
    result.name = name;
    result.type = type;
    return result;
}

// A small family of modules as description files would give them:
//   Core:   base types String, Bool, Boolean, Float, Int
//   Math:   includes Core; constants Pi and E
//   Render: includes Core; enum Color {0 RED, 1 GREEN}
//   Geom:   includes Core, Math and Render; Point {x, y: Float}, Named {label: String},
//           Length (alias of Float), Span (alias of Length), PointAlias (alias of Point),
//           Lengths (list of Length), Floats (list of Float), Triple (Float[3]),
//           Size (select Radius: Float | Label: String), Handler (callback), constant Pi
struct DescriptionFixture
{
    DescriptionFixture()
    {
        for (const char* name : {"String", "Bool", "Boolean", "Float", "Int"})
            addType<Core::BaseTypeDesc>(*core, name);

        math->addIncludedModule(core);
        addConstant(*math, "Pi", "Float", "3.14159");
        addConstant(*math, "E", "Float", "2.71828");

        render->addIncludedModule(core);
        auto color = addType<Core::EnumTypeDesc>(*render, "Color");
        color->values = {0, 1};
        color->labels = {"RED", "GREEN"};

        for (const auto& included : {core, math, render})
            geom->addIncludedModule(included);
        auto point = addType<Core::StructTypeDesc>(*geom, "Point");
        point->addField(field("x", "Float"));
        point->addField(field("y", "Float"));
        addType<Core::StructTypeDesc>(*geom, "Named")->addField(field("label", "String"));
        addType<Core::AliasTypeDesc>(*geom, "Length", "Float");
        addType<Core::AliasTypeDesc>(*geom, "Span", "Length");
        addType<Core::AliasTypeDesc>(*geom, "PointAlias", "Point");
        addType<Core::ListTypeDesc>(*geom, "Lengths", "Length");
        addType<Core::ListTypeDesc>(*geom, "Floats", "Float");
        addType<Core::ArrayTypeDesc>(*geom, "Triple", "Float", 3);
        auto size = addType<Core::SelectTypeDesc>(*geom, "Size");
        size->addValue(Core::SelectValue("Radius", "Float", "1"));
        size->addValue(Core::SelectValue("Label", "String", ""));
        addType<Core::CallbackTypeDesc>(*geom, "Handler");
        addConstant(*geom, "Pi", "Float", "3.14");
    }

    std::shared_ptr<Core::TypeDesc> type(const std::string& name) const { return geom->getType(name, true); }

    std::shared_ptr<Core::ModuleDesc> core = Core::ModuleDesc::create("Core");
    std::shared_ptr<Core::ModuleDesc> math = Core::ModuleDesc::create("Math");
    std::shared_ptr<Core::ModuleDesc> render = Core::ModuleDesc::create("Render");
    std::shared_ptr<Core::ModuleDesc> geom = Core::ModuleDesc::create("Geom");
};

} // namespace Halvo::Testing
