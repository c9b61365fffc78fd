# The wire schema of the remote core: the two .proto files are compiled at build time into one
# static library. It must be linked exactly once into each binary: a second copy of the generated
# code registers the same descriptors twice, which aborts at start-up.
#
# protoc runs with the project root as import root, so that the files are registered under
# "HalvoCore/interface/CoreTypes.proto" and "HalvoCore/interface/Core.proto", the names that
# Core.proto imports and that the peer sees.
set(halvo_proto_root ${PROJECT_BINARY_DIR}/generated)
set(halvo_proto_dir ${halvo_proto_root}/HalvoCore/interface)
set(halvo_proto_files ${PROJECT_SOURCE_DIR}/HalvoCore/interface/CoreTypes.proto
                      ${PROJECT_SOURCE_DIR}/HalvoCore/interface/Core.proto)
set(halvo_proto_outputs
    ${halvo_proto_dir}/CoreTypes.pb.h ${halvo_proto_dir}/CoreTypes.pb.cc
    ${halvo_proto_dir}/Core.pb.h ${halvo_proto_dir}/Core.pb.cc
    ${halvo_proto_dir}/Core.grpc.pb.h ${halvo_proto_dir}/Core.grpc.pb.cc)

if(TARGET protobuf::protoc)
  set(halvo_protoc protobuf::protoc)
else()
  set(halvo_protoc ${Protobuf_PROTOC_EXECUTABLE})
endif()

# Only Core.proto declares a service, so only it goes through the gRPC generator.
add_custom_command(
  OUTPUT ${halvo_proto_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${halvo_proto_root}
  COMMAND ${halvo_protoc} -I ${PROJECT_SOURCE_DIR} --cpp_out=${halvo_proto_root}
          HalvoCore/interface/CoreTypes.proto HalvoCore/interface/Core.proto
  COMMAND ${halvo_protoc} -I ${PROJECT_SOURCE_DIR} --grpc_out=${halvo_proto_root}
          --plugin=protoc-gen-grpc=${HALVO_GRPC_CPP_PLUGIN} HalvoCore/interface/Core.proto
  DEPENDS ${halvo_proto_files} ${halvo_protoc} ${HALVO_GRPC_CPP_PLUGIN}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Generating the wire messages and the service stub"
  VERBATIM)

# Three translation units only: the generated code is large and the build machines are small.
add_library(HalvoProto STATIC ${halvo_proto_outputs})
set_target_properties(HalvoProto PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(HalvoProto PUBLIC ${halvo_proto_root})
target_link_libraries(HalvoProto PUBLIC protobuf::libprotobuf gRPC::grpc++)
