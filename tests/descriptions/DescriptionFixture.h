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

namespace Halvo::Core::Testing {

// Makes a type and enters it in module.
template <typename Type, typename... Arguments>
std::shared_ptr<Type> addType(ModuleDesc& module, Arguments&&... arguments)
{
    auto type = std::make_shared<Type>(std::forward<Arguments>(arguments)...);
    module.setType(type->name, type);
    return type;
}

inline void addConstant(ModuleDesc& module, const std::string& name, const std::string& typeName,
                        const std::string& value)
{
    module.constants[name] = std::make_unique<ConstantDesc>(name, module.getType(typeName, true), value);
}

inline StructField field(const std::string& name, const std::string& type)
{
    StructField result;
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
            addType<BaseTypeDesc>(*core, name);

        math->addIncludedModule(core);
        addConstant(*math, "Pi", "Float", "3.14159");
        addConstant(*math, "E", "Float", "2.71828");

        render->addIncludedModule(core);
        auto color = addType<EnumTypeDesc>(*render, "Color");
        color->values = {0, 1};
        color->labels = {"RED", "GREEN"};

        for (const auto& included : {core, math, render})
            geom->addIncludedModule(included);
        auto point = addType<StructTypeDesc>(*geom, "Point");
        point->addField(field("x", "Float"));
        point->addField(field("y", "Float"));
        addType<StructTypeDesc>(*geom, "Named")->addField(field("label", "String"));
        addType<AliasTypeDesc>(*geom, "Length", "Float");
        addType<AliasTypeDesc>(*geom, "Span", "Length");
        addType<AliasTypeDesc>(*geom, "PointAlias", "Point");
        addType<ListTypeDesc>(*geom, "Lengths", "Length");
        addType<ListTypeDesc>(*geom, "Floats", "Float");
        addType<ArrayTypeDesc>(*geom, "Triple", "Float", 3);
        auto size = addType<SelectTypeDesc>(*geom, "Size");
        size->addValue(SelectValue("Radius", "Float", "1"));
        size->addValue(SelectValue("Label", "String", ""));
        addType<CallbackTypeDesc>(*geom, "Handler");
        addConstant(*geom, "Pi", "Float", "3.14");
    }

    std::shared_ptr<TypeDesc> type(const std::string& name) const { return geom->getType(name, true); }

    std::shared_ptr<ModuleDesc> core = ModuleDesc::create("Core");
    std::shared_ptr<ModuleDesc> math = ModuleDesc::create("Math");
    std::shared_ptr<ModuleDesc> render = ModuleDesc::create("Render");
    std::shared_ptr<ModuleDesc> geom = ModuleDesc::create("Geom");
};

} // namespace Halvo::Core::Testing
