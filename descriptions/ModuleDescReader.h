#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/Xml.h"
#include "descriptions/ModuleDesc.h"
#include "descriptions/ParameterDesc.h"

namespace Halvo::Core {

class ModuleDescList;

// Reads module-description XML files into the description model.
//
// Included modules come from the registry when it holds them (registry may be null), else from
// includeMap, a map from module name to the description-file path (fileMode) or to the
// description's XML text itself (text mode); the mode holds for every nested include. A module read
// from the map belongs to the including module only and is registered nowhere. An include that
// leads back to a module still being read raises ExceptionCore.
//
// Parameter and constant types are resolved while reading, so the decltype or include that brings a
// type comes before its first use. Every failure raises and ends the whole read: what was stored so
// far stays, the description being read is dropped. A read takes no lock of its own; the module it
// fills must not be touched by other threads meanwhile.

// Reads the description file at path into module. Raises Exception "File \"%s\" not found !",
// Exception "Empty description file !", ExceptionXml for a document that does not parse, and the
// errors of the readers below.
void loadModuleDescFile(ModuleDesc& module, ModuleDescList* registry, const std::string& path,
                        const std::map<std::string, std::string>& includeMap, bool fileMode);

// Resolves the include children of root into module's included modules, in document order.
void readModuleIncludes(ModuleDesc& module, ModuleDescList* registry, const Common::XmlElement& root,
                        const std::map<std::string, std::string>& includeMap, bool fileMode);

// Reads the header attributes of root and its other children, in document order.
void readModuleElement(ModuleDesc& module, ModuleDescList* registry, const Common::XmlElement& root);

void readGroupElement(ModuleDesc& module, const Common::XmlElement& element);
void readFunctionElement(ModuleDesc& module, const Common::XmlElement& element, const std::string& groupName);
void readClassElement(ModuleDesc& module, const Common::XmlElement& element, const std::string& groupName);
void readEventElement(ModuleDesc& module, const Common::XmlElement& element, const std::string& groupName);
void readIncFunctionElement(ModuleDesc& module, const Common::XmlElement& element, const std::string& groupName);
void readIncEventElement(ModuleDesc& module, const Common::XmlElement& element, const std::string& groupName);
void readConstantElement(ModuleDesc& module, const Common::XmlElement& element);
void readTypeElement(ModuleDesc& module, const Common::XmlElement& element);

// A parameter element, whatever its tag; the caller adds it to a function, class, event or callback.
std::unique_ptr<ParameterDesc> readParameterElement(ModuleDesc& module, const Common::XmlElement& element);

} // namespace Halvo::Core
