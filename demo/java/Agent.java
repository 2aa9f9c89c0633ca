// The demo's Java agent: started by the launcher as "java -jar agent.jar".
public class Agent {
    public static void main(String[] args) throws Exception {
        java.nio.file.Files.writeString(java.nio.file.Path.of("agent.log"), "agent started\n");
        System.out.println("  >> Java agent: started (see agent.log in the work folder)");
    }
}
