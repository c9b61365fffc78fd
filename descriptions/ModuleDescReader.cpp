/*
 * Fills a module description from XML in two passes over the same root: first the includes, then
 * everything else in document order. The includes go first because parameter, callback and
 * constant types are looked up as soon as they are met, and such a type may come from an included
 * module. An include found only in the include map has its own document read in the same two
 * passes, so reading recurses, and a chain of names passed down that recursion stops cycles.
 * Functions, classes, events, constants and types are stored in the module only once they are
 * complete.
 */
#include "descriptions/ModuleDescReader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/Text.h"
#include "common/io/FileSystem.h"
#include "descriptions/AliasTypeDesc.h"
#include "descriptions/ArrayTypeDesc.h"
#include "descriptions/BaseTypeDesc.h"
#include "descriptions/CallbackTypeDesc.h"
#include "descriptions/EnumTypeDesc.h"
#include "descriptions/ListTypeDesc.h"
#include "descriptions/ModuleDescList.h"
#include "descriptions/SelectTypeDesc.h"
#include "descriptions/StructTypeDesc.h"

namespace Halvo::Core {

using Common::XmlDocument;
using Common::XmlElement;
using IncludeMap = std::map<std::string, std::string>;

namespace {

// The names of the included modules being read from the include map, outermost first. Reading a
// name again while it is still being read would never end.
using IncludeChain = std::vector<std::string>;

// Takes and gives back one place in the chain.
class ChainLink
{
public:
    // Tying the name to the object's lifetime takes it off the chain on an exception too. Because
    // names leave again, siblings may include the same unregistered module: when B and C each
    // include D, the chain goes B, B D, B, empty, C, C D, and D is read twice without an error.
    ChainLink(IncludeChain& chain, const std::string& name) : chain(chain) { chain.push_back(name); }
    // A copy would remove a second name when destroyed.
    ChainLink(const ChainLink&) = delete;
    ChainLink& operator=(const ChainLink&) = delete;
    ~ChainLink() { chain.pop_back(); }

private:
    // Held by reference, so the chain must outlive the link. Links must end in reverse order of
    // creation, because the destructor removes whatever name is last.
    IncludeChain& chain;
};

// The type of target selects this overload or the boolean one. An absent attribute leaves target
// as it was; one that is present but empty overwrites it.
void readIfPresent(const XmlElement& element, const std::string& name, std::string& target)
{
    if (element.hasAttribute(name))
        target = element.getAttribute(name);
}

void readIfPresent(const XmlElement& element, const std::string& name, bool& target)
{
    if (element.hasAttribute(name))
        target = element.getBoolAttribute(name);
}

// A switch set by the mere presence of a child element, whatever its content.
bool hasFlag(const XmlElement& element, const std::string& tag)
{
    // A disableLogger child containing the text "false" therefore still counts as set.
    return element.getChildElement(tag).isValid();
}

// Appends in document order and compares nothing, so duplicates stay.
void readPredefinedValues(const XmlElement& element, std::vector<std::pair<std::string, std::string>>& values)
{
    for (const XmlElement& value : element.getChildElements("value"))
        values.emplace_back(value.getAttribute("name"), value.getAttribute("value"));
}

// "key:value;key:value". A piece that is not exactly one key and one value is logged and skipped.
void readFreeAttributes(AttributeDesc& target, const std::string& text)
{
    // In "unit:mm;range:0:10" the first piece splits into two parts and sets unit to mm, while the
    // second splits into three and is skipped, so a value cannot contain a colon. A bad piece does
    // not end the read, unlike the errors that are raised elsewhere.
    std::vector<std::string> pieces;
    Common::splitString(text, ";", pieces);
    for (const std::string& piece : pieces) {
        std::vector<std::string> parts;
        Common::splitString(piece, ":", parts);
        if (parts.size() == 2)
            target.setAttribute(parts[0], parts[1]);
        else
            Common::logError("Malformed attribute %s\n", piece.c_str());
    }
}

void readFreeAttributesIfPresent(const XmlElement& element, AttributeDesc& target)
{
    if (element.hasAttribute("attributes"))
        readFreeAttributes(target, element.getAttribute("attributes"));
}

// A function's state: exactly "deprecated" also takes the deprecation message when one is given.
void readFunctionState(const XmlElement& element, int& state, std::string& deprecationMessage,
                       bool hasDeprecationMessage)
{
    // Without a state attribute both targets keep their values, so a deprecationMessage given
    // alone is ignored.
    if (!element.hasAttribute("state"))
        return;
    const std::string text = element.getAttribute("state");
    // Any other spelling, including one that differs only in case, goes to parseStability and
    // leaves the message untouched.
    if (text == "deprecated") {
        state = kStabilityDeprecated;
        deprecationMessage = hasDeprecationMessage ? element.getAttribute("deprecationMessage", "") : "";
    } else {
        state = parseStability(text);
    }
}

// The list is handed over only after all children have been read, so when one of them raises, the
// caller adds none of them.
std::vector<std::unique_ptr<ParameterDesc>> readParameterChildren(ModuleDesc& module, const XmlElement& element)
{
    std::vector<std::unique_ptr<ParameterDesc>> parameters;
    for (const XmlElement& child : element.getChildElements(""))
        parameters.push_back(readParameterElement(module, child));
    return parameters;
}

// Declared ahead because the readers form a ring: loadFile and readText call readIncludes, which
// calls readFromMap, which calls loadFile or readText for the nested module.
void loadFile(ModuleDesc& module, ModuleDescList* registry, const std::string& path, const IncludeMap& includeMap,
              bool fileMode, IncludeChain& chain);

void readIncludes(ModuleDesc& module, ModuleDescList* registry, const XmlElement& root, const IncludeMap& includeMap,
                  bool fileMode, IncludeChain& chain);

// A null document becomes an invalid element, so a missing document and one without a root end in
// the same exception.
XmlElement requireRoot(const XmlDocument* document)
{
    const XmlElement root = document ? document->getRootElement() : XmlElement();
    if (!root.isValid())
        throw Exception("Empty description file !", "", "", 0);
    return root;
}

// Used for included modules only; the false passed on below makes every deeper include text as
// well.
void readText(ModuleDesc& module, ModuleDescList* registry, const std::string& text, const IncludeMap& includeMap,
              IncludeChain& chain)
{
    // Declared before document so that it is destroyed after it, also when a reader below raises.
    const Common::XmlPlatformUse use;
    const std::unique_ptr<XmlDocument> document = XmlDocument::parseString(text);
    const XmlElement root = requireRoot(document.get());
    // All includes are resolved first, wherever they stand in the document, because
    // readModuleElement looks up types they may bring.
    readIncludes(module, registry, root, includeMap, false, chain);
    readModuleElement(module, registry, root);
}

void loadFile(ModuleDesc& module, ModuleDescList* registry, const std::string& path, const IncludeMap& includeMap,
              bool fileMode, IncludeChain& chain)
{
    // Tested before parsing, so a wrong path is reported by name and not as a parse error.
    if (!Common::fileExists(path))
        throw Exception("File \"%s\" not found !", "", "", 0, path.c_str());
    const Common::XmlPlatformUse use;
    const std::unique_ptr<XmlDocument> document = XmlDocument::parseFile(path);
    const XmlElement root = requireRoot(document.get());
    // The name in this document is not applied until readModuleElement runs, so a cycle error
    // raised here names the includer as it was called before.
    readIncludes(module, registry, root, includeMap, fileMode, chain);
    readModuleElement(module, registry, root);
}

std::shared_ptr<ModuleDesc> findRegistered(ModuleDescList* registry, const std::string& name)
{
    if (!registry)
        return nullptr;
    try {
        // One look-up, with the exception as the negative answer, leaves no gap between asking and
        // fetching in which another thread could remove the module.
        return registry->getModule(name);
    } catch (const Exception&) {
        // Not registered: the include map is asked next.
        return nullptr;
    }
}

// A module that no registry holds, read from the include map.
std::shared_ptr<ModuleDesc> readFromMap(const ModuleDesc& includer, ModuleDescList* registry, const std::string& name,
                                        const IncludeMap& includeMap, bool fileMode, IncludeChain& chain)
{
    // A name that is not in the map and an entry whose text is empty both end as not found. In
    // file mode, a path that is in the map but leads to no file passes this test and fails in
    // loadFile with a different message.
    const std::string source = findModuleDescFile(includeMap, name, "");
    if (source.empty()) {
        if (fileMode)
            throw ExceptionCore("Description file for module %s not found\n", "", "", 0, name.c_str());
        throw ExceptionCore("Included module %s not found\n", "", "", 0, name.c_str());
    }
    // The chain holds the names written in the includes, and the module the caller asked for is
    // not among them. If A is loaded, includes B, and B includes A, with neither registered, A is
    // read once more from the map: the chain grows to B, then B A, and the second A's include of B
    // raises.
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        throw ExceptionCore("Module %s cannot include module %s: the includes would form a cycle", "", "", 0,
                            includer.name.c_str(), name.c_str());
    }
    const ChainLink link(chain, name);
    // The module has to be owned by a shared_ptr before it is filled: the readers take
    // weak_from_this for the back references, which would be empty otherwise.
    std::shared_ptr<ModuleDesc> included = ModuleDesc::create(name);
    if (fileMode)
        loadFile(*included, registry, source, includeMap, true, chain);
    else
        readText(*included, registry, source, includeMap, chain);
    return included;
}

void readIncludes(ModuleDesc& module, ModuleDescList* registry, const XmlElement& root, const IncludeMap& includeMap,
                  bool fileMode, IncludeChain& chain)
{
    for (const XmlElement& include : root.getChildElements("include")) {
        const std::string name = include.getAttribute("module");
        // The registry wins over the map, so a registered module is shared by its includers and
        // not read again. If the module being filled is registered and includes itself, this
        // returns that very object, which the test below keeps out of its own includes.
        std::shared_ptr<ModuleDesc> included = findRegistered(registry, name);
        if (!included)
            included = readFromMap(module, registry, name, includeMap, fileMode, chain);
        // Under the name its own description gave it, which may differ from the include's.
        if (included.get() != &module)
            module.addIncludedModule(included);
    }
}

// A tag that matches nothing is passed over silently. That lets the include children of the root
// through, as they were handled earlier, and it also means that a decltype, constant or group
// nested in a group has no effect.
void readGroupChild(ModuleDesc& module, const XmlElement& child, const std::string& tag, const std::string& groupName)
{
    if (tag == "function")
        readFunctionElement(module, child, groupName);
    else if (tag == "class")
        readClassElement(module, child, groupName);
    else if (tag == "incfunction")
        readIncFunctionElement(module, child, groupName);
    else if (tag == "event")
        readEventElement(module, child, groupName);
    else if (tag == "incevent")
        readIncEventElement(module, child, groupName);
}

} // namespace

// fileMode describes the contents of includeMap only; path names a file in both modes.
void loadModuleDescFile(ModuleDesc& module, ModuleDescList* registry, const std::string& path,
                        const IncludeMap& includeMap, bool fileMode)
{
    IncludeChain chain;
    loadFile(module, registry, path, includeMap, fileMode, chain);
}

// For a caller that already has the root: this call followed by readModuleElement does what
// loadFile does after parsing.
void readModuleIncludes(ModuleDesc& module, ModuleDescList* registry, const XmlElement& root,
                        const IncludeMap& includeMap, bool fileMode)
{
    IncludeChain chain;
    readIncludes(module, registry, root, includeMap, fileMode, chain);
}

void readModuleElement(ModuleDesc& module, ModuleDescList*, const XmlElement& root)
{
    module.name = root.getAttribute("name");
    readIfPresent(root, "exportSymbols", module.exportSymbols);
    readIfPresent(root, "description", module.description);
    readIfPresent(root, "author", module.author);
    // Relies on the name set above: a module named Geo without a namespace attribute gets the
    // namespace Geo. The earlier value is overwritten either way, unlike with the optional
    // attributes around it.
    module.nameSpace = root.hasAttribute("namespace") ? root.getAttribute("namespace") : module.name;
    readIfPresent(root, "version", module.version);
    if (root.hasAttribute("state"))
        module.state = parseStability(root.getAttribute("state"));

    // A single pass, so a function placed above the decltype it uses fails in its type look-up
    // unless that type name is already known.
    for (const XmlElement& child : root.getChildElements("")) {
        const std::string tag = child.getTagName();
        if (tag == "decltype")
            readTypeElement(module, child);
        else if (tag == "constant")
            readConstantElement(module, child);
        else if (tag == "group")
            readGroupElement(module, child);
        else
            readGroupChild(module, child, tag, "");
    }
}

void readGroupElement(ModuleDesc& module, const XmlElement& element)
{
    const std::string name = element.getAttribute("name");
    // Called for its effect alone, so that a group without children exists too.
    module.getGroup(name);
    for (const XmlElement& child : element.getChildElements(""))
        readGroupChild(module, child, child.getTagName(), name);
    readIfPresent(element, "description", module.getGroup(name).description);
}

void readFunctionElement(ModuleDesc& module, const XmlElement& element, const std::string& groupName)
{
    // The reference back to the module is weak: the module owns the function, and a strong one
    // would keep both alive for ever.
    auto function = std::make_shared<FunctionDesc>(element.getAttribute("name"), module.weak_from_this());
    for (const XmlElement& child : element.getChildElements("")) {
        const std::string tag = child.getTagName();
        if (tag == "parameters") {
            // The group belongs to the parameters element, so a function can have several such
            // elements, each with its own group name.
            const std::string parameterGroup = child.getAttribute("group", "");
            for (const XmlElement& parameter : child.getChildElements(""))
                function->addParameter(readParameterElement(module, parameter), parameterGroup);
        } else if (tag == "returns") {
            // The loop keeps the returned vector alive until it ends, which makes moving the
            // pointers out of it valid.
            for (auto& parameter : readParameterChildren(module, child))
                function->returns.push_back(std::move(parameter));
        }
    }
    readFunctionState(element, function->state, function->deprecationMessage, true);
    // Here the value decides, as it does for static: "false" really means false, unlike the
    // disable children, which count by presence.
    readIfPresent(element, "private", function->isPrivate);
    readIfPresent(element, "description", function->description);
    readIfPresent(element, "logName", function->logName);
    readIfPresent(element, "scriptFile", function->scriptFile);
    readIfPresent(element, "vsScriptFile", function->vsScriptFile);
    if (hasFlag(element, "disableUndoRedo"))
        function->undoRedo = false;
    if (hasFlag(element, "disableLogger"))
        function->disableLogger = true;
    if (hasFlag(element, "disableRemote"))
        function->disableRemote = true;
    readIfPresent(element, "static", function->isStatic);
    // Comes last, so a function whose parameter type is unknown never reaches the module.
    module.addFunction(std::move(function), groupName);
}

void readClassElement(ModuleDesc& module, const XmlElement& element, const std::string& groupName)
{
    auto classDesc = std::make_shared<ClassDesc>();
    classDesc->name = element.getAttribute("name");
    classDesc->module = module.weak_from_this();
    // One element of each container kind is read for a class, whereas a function goes through all
    // of its parameters elements.
    if (const XmlElement entries = element.getChildElement("entryAttributes"); entries.isValid()) {
        for (auto& parameter : readParameterChildren(module, entries))
            classDesc->addEntryAttribute(std::move(parameter));
    }
    if (const XmlElement attributes = element.getChildElement("attributes"); attributes.isValid()) {
        for (auto& parameter : readParameterChildren(module, attributes))
            classDesc->addAttribute(std::move(parameter));
    }
    if (const XmlElement messages = element.getChildElement("messages"); messages.isValid()) {
        // Messages, like the methods below, are kept as bare names and not looked up here, so they
        // may refer to something declared later.
        for (const XmlElement& message : messages.getChildElements(""))
            classDesc->messages.push_back(message.getAttribute("name"));
    }
    if (const XmlElement methods = element.getChildElement("methods"); methods.isValid()) {
        for (const XmlElement& method : methods.getChildElements(""))
            classDesc->methods.push_back(method.getAttribute("name"));
    }
    // A class has no deprecation message of its own.
    readFunctionState(element, classDesc->state, classDesc->deprecationMessage, false);
    readIfPresent(element, "description", classDesc->description);
    readIfPresent(element, "logName", classDesc->logName);
    if (hasFlag(element, "disableUndoRedo"))
        classDesc->undoRedo = false;
    if (hasFlag(element, "disableLogger"))
        classDesc->disableLogger = true;
    const std::string name = classDesc->name;
    // A later class of the same name in the same group replaces the earlier one.
    module.getGroup(groupName).classes[name] = std::move(classDesc);
}

void readEventElement(ModuleDesc& module, const XmlElement& element, const std::string& groupName)
{
    auto event = std::make_shared<EventDesc>();
    event->name = element.getAttribute("name");
    event->module = module.weak_from_this();
    // Several parameters elements all add to the one event, without the group names that functions
    // have.
    for (const XmlElement& parameters : element.getChildElements("parameters")) {
        for (auto& parameter : readParameterChildren(module, parameters))
            event->addParameter(std::move(parameter));
    }
    readIfPresent(element, "displayName", event->displayName);
    readIfPresent(element, "description", event->description);
    const std::string name = event->name;
    module.getGroup(groupName).events[name] = std::move(event);
}

void readIncFunctionElement(ModuleDesc& module, const XmlElement& element, const std::string& groupName)
{
    // Holds names only; the other module is not consulted here. With function "move", module "Geo"
    // and name "moveGeo", the entry is filed under "moveGeo", not "move".
    IncludedFunctionDesc function;
    function.function = element.getAttribute("function");
    function.module = element.getAttribute("module");
    function.name = element.getAttribute("name");
    readIfPresent(element, "private", function.isPrivate);
    if (hasFlag(element, "disableLogger"))
        function.disableLogger = true;
    const std::string name = function.name;
    module.getGroup(groupName).includedFunctions[name] = std::move(function);
}

void readIncEventElement(ModuleDesc& module, const XmlElement& element, const std::string& groupName)
{
    IncludedEventDesc event;
    // XML names are case-sensitive, so the attribute must be spelled in lower case.
    event.eventName = element.getAttribute("eventname");
    event.module = element.getAttribute("module");
    event.name = element.getAttribute("name");
    const std::string name = event.name;
    module.getGroup(groupName).includedEvents[name] = std::move(event);
}

void readConstantElement(ModuleDesc& module, const XmlElement& element)
{
    const std::string name = element.getAttribute("name");
    const std::string value = element.getAttribute("value");
    // The type has to be known at this point. The value is passed on as written, without the
    // quoting that parameter defaults can get.
    auto constant = std::make_unique<ConstantDesc>(name, module.getType(element.getAttribute("type"), true), value);
    readIfPresent(element, "description", constant->description);
    module.constants[name] = std::move(constant);
}

namespace {

// values and labels are parallel lists: a first value named Red with the number 3 gives values[0]
// = 3 and labels[0] = "Red". Both must grow together.
std::shared_ptr<TypeDesc> readEnum(const std::string& name, const XmlElement& element)
{
    auto type = std::make_shared<EnumTypeDesc>(name);
    for (const XmlElement& value : element.getChildElements("value")) {
        const int number = value.getIntAttribute("value");
        type->values.push_back(number);
        type->labels.push_back(value.getAttribute("name"));
    }
    // Taken from the enum child; a type attribute on the decltype itself would have made an alias.
    type->valueType = element.getAttribute("type");
    return type;
}

std::shared_ptr<TypeDesc> readCallback(ModuleDesc& module, const std::string& name, const XmlElement& element)
{
    auto type = std::make_shared<CallbackTypeDesc>(name);
    // The parameters are appended without addParameter's cycle check: their types come from the
    // module, where this new callback is not yet, so none leads back to it; and the check would walk
    // every callback a parameter holds, over and over along a chain of callbacks.
    for (const XmlElement& child : element.getChildElements("")) {
        const std::string tag = child.getTagName();
        if (tag == "parameters") {
            for (auto& parameter : readParameterChildren(module, child))
                type->parameters.push_back(std::move(parameter));
        } else if (tag == "returns") {
            // Collected first, so that the count is checked before any return parameter is read.
            const std::vector<XmlElement> returns = child.getChildElements("");
            if (returns.size() > 1)
                throw Exception("Only one return parameter is allowed for callback tags.", "", "", 0);
            // An empty returns element declares no return value.
            if (!returns.empty())
                type->returns.push_back(readParameterElement(module, returns.front()));
        }
    }
    return type;
}

std::shared_ptr<TypeDesc> readStruct(const std::string& name, const XmlElement& element)
{
    auto type = std::make_shared<StructTypeDesc>(name);
    for (const XmlElement& fieldElement : element.getChildElements("field")) {
        StructField field;
        field.name = fieldElement.getAttribute("name");
        // Kept as a name and not looked up here, unlike a parameter's type, so this reader does
        // not need the field's type to be declared first.
        field.type = fieldElement.getAttribute("type");
        field.defaultValue = fieldElement.getAttribute("default");
        readIfPresent(fieldElement, "disableValue", field.disableValue);
        readIfPresent(fieldElement, "description", field.description);
        readPredefinedValues(fieldElement, field.predefinedValues);
        if (field.name.empty())
            throw Exception("Empty struct field name in struct %s", "", "", 0, name.c_str());
        type->addField(field);
    }
    return type;
}

std::shared_ptr<TypeDesc> readSelect(const std::string& name, const XmlElement& element)
{
    auto type = std::make_shared<SelectTypeDesc>(name);
    for (const XmlElement& alternative : element.getChildElements("type")) {
        SelectValue value(alternative.getAttribute("name"), alternative.getAttribute("type"), "");
        readIfPresent(alternative, "default", value.defaultValue);
        readIfPresent(alternative, "description", value.description);
        type->addValue(value);
    }
    return type;
}

// The kind of a decltype: its type attribute makes an alias, else the first kind child in this order.
std::shared_ptr<TypeDesc> readTypeKind(ModuleDesc& module, const std::string& name, const XmlElement& element)
{
    // The attribute is tested first, so a decltype with both a type attribute and a struct child
    // becomes an alias and the struct is ignored.
    if (element.hasAttribute("type"))
        return std::make_shared<AliasTypeDesc>(name, element.getAttribute("type"));
    if (const XmlElement child = element.getChildElement("enum"); child.isValid())
        return readEnum(name, child);
    if (const XmlElement child = element.getChildElement("callback"); child.isValid())
        return readCallback(module, name, child);
    if (const XmlElement child = element.getChildElement("struct"); child.isValid())
        return readStruct(name, child);
    if (const XmlElement child = element.getChildElement("list"); child.isValid())
        return std::make_shared<ListTypeDesc>(name, child.getAttribute("type"));
    if (const XmlElement child = element.getChildElement("array"); child.isValid()) {
        const std::string arrayType = child.getAttribute("type");
        return std::make_shared<ArrayTypeDesc>(name, arrayType, child.getIntAttribute("size"));
    }
    if (const XmlElement child = element.getChildElement("select"); child.isValid())
        return readSelect(name, child);
    // A decltype with no kind child, or only one with an unknown tag, ends here without an error.
    return std::make_shared<BaseTypeDesc>(name);
}

} // namespace

void readTypeElement(ModuleDesc& module, const XmlElement& element)
{
    const std::string name = element.getAttribute("name");
    const std::shared_ptr<TypeDesc> type = readTypeKind(module, name, element);
    readIfPresent(element, "description", type->description);
    readIfPresent(element, "entityType", type->entityType);
    readIfPresent(element, "analytics", type->analytics);
    readFreeAttributesIfPresent(element, *type);
    // Stored last, so the name is not yet bound to this type while its own content is read.
    // Parameters read before a second decltype of the same name keep the type they already hold.
    module.setType(name, type);
}

std::unique_ptr<ParameterDesc> readParameterElement(ModuleDesc& module, const XmlElement& element)
{
    const std::string typeName = element.getAttribute("type");
    const std::string name = element.getAttribute("name");
    // The pointer is used below without a null test, so this look-up must either give a type or
    // raise.
    std::shared_ptr<TypeDesc> type = module.getType(typeName, true);
    auto parameter = std::make_unique<ParameterDesc>(name, type, false);

    // Both tests are needed: optional="false" with a default goes to the second branch and stays
    // mandatory, and optional="false" without one is accepted.
    if (element.hasAttribute("optional") && element.getBoolAttribute("optional")) {
        if (!element.hasAttribute("default"))
            throw ExceptionCore("Missing default value for optional parameter %s\n", "", "", 0, name.c_str());
        std::string text = element.getAttribute("default");
        // Any text type, followed through aliases, wherever it is declared.
        if (type->resolve(module)->getName() == "String")
            text = Common::quote(text);
        parameter->optional = true;
        parameter->defaultValue = text;
    } else if (element.hasAttribute("default")) {
        std::string text = element.getAttribute("default");
        // Only a text type that the module itself declares is spelled plain "String": the text type
        // of an included module is spelled with its module's name and stays unquoted.
        if (type->getCppTypeName(module, false) == "String")
            text = Common::quote(text);
        parameter->defaultValue = text;
    }

    // Only parameter descriptions have their sentences capitalized; those of modules, functions,
    // types and the rest are stored as written.
    if (element.hasAttribute("description"))
        parameter->description = Common::capitalizeSentences(element.getAttribute("description"));
    if (element.hasAttribute("state"))
        parameter->state = parseStability(element.getAttribute("state"));
    // Neither this nor the predefined values are quoted, even where the default of the same text
    // parameter is.
    readIfPresent(element, "disableValue", parameter->disableValue);
    readPredefinedValues(element, parameter->predefinedValues);
    // These override the attributes of the type: if the type has unit:mm and the parameter
    // unit:cm, ParameterDesc::getAttribute answers cm.
    readFreeAttributesIfPresent(element, *parameter);
    return parameter;
}

} // namespace Halvo::Core
