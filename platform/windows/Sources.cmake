# The Windows backend's sources. The call sequences are written against the
# COM-shaped interface of ComInterfaces.h and build on every system, so that
# their tests run natively against a fake; only the real COM binding in com/
# needs Windows.
set(FTREADER_WINDOWS_SEQUENCE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CameraSettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureGraph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GrabberReceiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InstancePath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KsChannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowsBackend.cpp)
set(FTREADER_WINDOWS_COM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/com/ComSystem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/DeviceEnumerator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/GrabberCallbackAdapter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/GraphObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/KernelStreaming.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/NamedDeviceLock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/NativeBackend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com/Registry.cpp)
