# mec_base on four Kinco drives:
#   ros2 launch mec_robot mec_base.launch.py
#   ros2 launch mec_robot mec_base.launch.py params_file:=/etc/axlebus/mecanum.yaml
from launch import LaunchDescription
from launch.actions import DeclareLaunchArgument
from launch.substitutions import LaunchConfiguration, PathJoinSubstitution
from launch_ros.actions import Node
from launch_ros.substitutions import FindPackageShare


def generate_launch_description():
    return LaunchDescription([
        DeclareLaunchArgument(
            'params_file',
            default_value=PathJoinSubstitution(
                [FindPackageShare('mec_robot'), 'config', 'mecanum.yaml']),
            description='parameter file of the base'),
        Node(
            package='mec_robot', executable='mec_base', name='wheel',
            parameters=[LaunchConfiguration('params_file')], output='screen'),
    ])
