# A stand-in for ROS 2 Humble's launch_ros package: see launch/__init__.py beside it.
